// SPDX-License-Identifier: MIT
// tessarine-assemble --batch: in-process through AssembleCommand::run, and once
// end to end through the real program, on frame sets made in temporary folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "cli/assemble_command.h"
#include "cli/batch_assembler.h"
#include "support/frame_fixtures.h"

// Failures show texts, not arrays of code units.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The status starts at -1, a value no test here expects, so a Result that was never filled in
// cannot pass for a finished run.
struct Result {
    int status = -1;
    QString out;
    QString err;
};

// Runs the command inside the test process. The program's name goes in front of args, as it would
// in argv, and errIsTerminal takes the place of the isatty answer, so the progress line can be
// tested without a terminal.
Result runCommand(const QStringList& args, bool errIsTerminal = false) {
    Result r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.status = AssembleCommand::run(QStringList{QStringLiteral("tessarine-assemble")} + args, out,
                                    err, errIsTerminal);
    // Both streams write into r's own strings, so they are flushed before r is handed back.
    out.flush();
    err.flush();
    return r;
}

// A file that cannot be opened reads as empty, just like an empty one. Two missing files would
// therefore compare equal, and a caller that compares has to check for emptiness first.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Every set has frames of its own, so outputs swapped between workers, or a
// frame of one set landing in another's sheet, give different bytes.
void writeSet(const QString& folder, int setNumber, int count = 451) {
    // Frame i of set s shows picture (i + 37 * s) % 451, which keeps the number within 0 to 450.
    // In set 2, for instance, frame 400 gets picture 474 % 451 = 23, while in set 0 it gets
    // picture 400.
    fixtures::writeFrameSet(folder, count, [setNumber](int i) {
        return fixtures::solidFrame((i + 37 * setNumber) % 451);
    });
}

// A root of good sets, plus whatever a test adds.
class BatchTest : public ::testing::Test {
public:
    // GoogleTest builds a new fixture for each test, so no test sees another's files. A failed
    // ASSERT here also keeps the test body from running. OUTDIR is made up front because the batch
    // refuses one that does not exist.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        root = temp.filePath(QStringLiteral("root"));
        outDir = temp.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outDir));
    }

    // Only puts the path together; the folder exists once writeSet or mkpath has made it.
    QString set(const QString& name) const { return root + QLatin1Char('/') + name; }
    // These two helpers repeat the naming rule of the batch: set viper gives viper-flat.bmp and
    // viper-tilt.bmp in OUTDIR. If the program's names change, they must change too.
    QString flatOf(const QString& name) const {
        return outDir + QLatin1Char('/') + name + "-flat.bmp";
    }
    QString tiltOf(const QString& name) const {
        return outDir + QLatin1Char('/') + name + "-tilt.bmp";
    }

    // A set's place in the list is its set number, so {"a1", "a2", "a3"} get the shifts 0, 37 and
    // 74. A second call in one test would start at 0 again and repeat the same pictures.
    void addGoodSets(const QStringList& names) {
        for (qsizetype i = 0; i < names.size(); ++i) writeSet(set(names[i]), int(i));
    }

    // The sheets the single-folder command writes for a set.
    std::pair<QByteArray, QByteArray> singleAssembly(const QString& name) {
        // The sheets go to a folder of their own, so outDir keeps only what the batch wrote. That
        // folder is deleted on return, by which time both files have been read into memory.
        QTemporaryDir single;
        const QString flat = single.filePath(QStringLiteral("flat.bmp"));
        const QString tilt = single.filePath(QStringLiteral("tilt.bmp"));
        const Result r = runCommand({set(name), flat, tilt});
        // An EXPECT rather than an ASSERT, since ASSERT returns without a value and this method
        // has to return one.
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        return {readAll(flat), readAll(tilt)};
    }

    // Takes the single-folder command as the reference: whatever it writes for the set, the batch
    // must have written byte for byte. The set's folder must still be there, because it is
    // assembled again here.
    void expectAssembledLikeSingle(const QString& name) {
        SCOPED_TRACE(name.toStdString());
        const auto [flat, tilt] = singleAssembly(name);
        // Without this check, a single run that wrote nothing and a batch that wrote nothing would
        // both read as empty and count as equal.
        ASSERT_FALSE(flat.isEmpty());
        EXPECT_EQ(readAll(flatOf(name)), flat);
        EXPECT_EQ(readAll(tiltOf(name)), tilt);
    }

    // Holds everything a test writes and is deleted with the fixture. root and outDir lie side by
    // side in it, so OUTDIR is outside ROOT unless a test chooses otherwise.
    QTemporaryDir temp;
    QString root;
    QString outDir;
};

TEST_F(BatchTest, AssemblesEverySetLikeTheSingleFolderCommand) {
    addGoodSets({"viper", "cobra", "asp"});
    // One worker for each set, and names given out of order, so the sheets can only match if each
    // worker keeps to its own set.
    const Result r = runCommand({"--batch", "--jobs", "3", root, outDir});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    EXPECT_EQ(r.out, "3 sets: 3 assembled, 0 failed\n");
    for (const QString name : {"viper", "cobra", "asp"}) expectAssembledLikeSingle(name);
    // Three sets with two sheets each make six files; a seventh would be something left behind.
    EXPECT_EQ(QDir(outDir).entryList(QDir::Files).size(), 6);
}

TEST_F(BatchTest, ABadSetIsReportedAndTheOthersStillComplete) {
    addGoodSets({"a1", "a2", "a3"});
    // One frame short of 451. Set number 9 keeps its pictures apart from those of a1 to a3, which
    // are numbered 0 to 2.
    writeSet(set("short"), 9, 450);
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: short: holds 450 files matching *.bmp, not 451\n");
    EXPECT_EQ(r.out, "4 sets: 3 assembled, 1 failed\n");
    for (const QString name : {"a1", "a2", "a3"}) expectAssembledLikeSingle(name);
    EXPECT_FALSE(QFileInfo::exists(flatOf("short")));
    EXPECT_FALSE(QFileInfo::exists(tiltOf("short")));
}

// What a set's failure is reported as, and what it does to the exit status.
struct BadSetCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* label;
    std::function<void(BatchTest&)> spoil;  // makes the set "bad" fail
    int status;
    // Only the start of the message is compared, so a case can leave out an ending that depends on
    // a path or on the system's wording.
    QString errStart;
};

// BatchTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class BadSetTest : public BatchTest, public ::testing::WithParamInterface<BadSetCase> {};

TEST_P(BadSetTest, ReportsTheSetAndItsReason) {
    addGoodSets({"good"});
    // The case changes the folders through the fixture's public helpers. It has to run before the
    // command, and after SetUp has made root and outDir.
    GetParam().spoil(*this);
    const Result r = runCommand({"--batch", "--jobs", "2", root, outDir});
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_TRUE(r.err.startsWith(GetParam().errStart)) << r.err.toStdString();
    // The start of the text alone would not show further lines after it. One newline means that
    // the one bad set gave one line of report.
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
    expectAssembledLikeSingle("good");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSetTest,
    ::testing::Values(
        BadSetCase{"OneFrameTooMany",
                   [](BatchTest& fx) {
                       // A full set of 451 and one more file make the 452 of the message.
                       writeSet(fx.set("bad"), 1);
                       fixtures::writeBmp(fixtures::solidFrame(0), fx.set("bad") + "/zzz.bmp");
                   },
                   1, "tessarine-assemble: bad: holds 452 files matching *.bmp, not 451\n"},
        BadSetCase{"AFrameThatIsNoPicture",
                   [](BatchTest& fx) {
                       writeSet(fx.set("bad"), 1);
                       // Overwrites a frame instead of adding a file. The count stays at 451, so
                       // the set gets past the count check and fails when frame 7 is read.
                       fixtures::writeBytes(fx.set("bad") + "/frame007.bmp", "not a picture");
                   },
                   1, "tessarine-assemble: bad: frame 7 ("},
        BadSetCase{"AnOutputThatIsAFolder",
                   [](BatchTest& fx) {
                       // The set itself is good. A folder already stands where the flat sheet
                       // should go, so the failure is one of output and the status is 3 instead of
                       // 1.
                       writeSet(fx.set("bad"), 1);
                       QDir().mkpath(fx.flatOf("bad"));
                   },
                   3, "tessarine-assemble: bad: "}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(BatchTest, AnOutputFailureOutranksBadInputInTheExitStatus) {
    addGoodSets({"good"});
    // This set alone would end the batch with status 1, and the blocked one alone with 3. With
    // both in one run, the higher status has to win, whichever fails first.
    writeSet(set("short"), 1, 10);
    writeSet(set("blocked"), 2);
    // Here the tilt sheet's place is taken, not the flat one's, so a flat sheet put in place
    // before the tilt sheet was tried would be left over and found below.
    ASSERT_TRUE(QDir().mkpath(tiltOf("blocked")));
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "3 sets: 1 assembled, 2 failed\n");
    // Neither sheet of the blocked set is written: a pair is put in place whole.
    EXPECT_FALSE(QFileInfo::exists(flatOf("blocked")));
}

TEST_F(BatchTest, FindsSetsInFileNameOrderAndPassesOverTheRest) {
    // These names tell the orders apart. Plain character order gives Set1, set10, set2; the order
    // wanted compares the digits as numbers and gives Set1, set2, set10.
    addGoodSets({"set10", "set2", "Set1"});
    ASSERT_TRUE(QDir().mkpath(set("notes")));  // no frames: no set
    fixtures::writeBytes(set("notes") + "/readme.txt", "text");
    // Holds a frame, so only its leading dot keeps it out of the list.
    ASSERT_TRUE(QDir().mkpath(set(".hidden")));
    fixtures::writeBmp(fixtures::solidFrame(0), set(".hidden") + "/a.bmp");
    fixtures::writeBmp(fixtures::solidFrame(0), root + "/loose.bmp");  // a file, not a set
    // One frame is enough to be found as a set. Whether there are 451 is checked only when the set
    // is assembled, so a short set is reported instead of being passed over.
    ASSERT_TRUE(QDir().mkpath(set("upper")));
    fixtures::writeBmp(fixtures::solidFrame(0), set("upper") + "/ONE.BMP");  // case ignored
    EXPECT_EQ(BatchAssembler::findSets(root, outDir),
              (QStringList{"Set1", "set2", "set10", "upper"}));
}

TEST_F(BatchTest, AnOutputFolderInsideRootIsNoSet) {
    addGoodSets({"viper"});
    const QString inside = set("sheets");
    ASSERT_TRUE(QDir().mkpath(inside));
    // Result twice: the second run finds the first run's sheets there and must not
    // take them for a set.
    for (int run = 0; run < 2; ++run) {
        const Result r = runCommand({"--batch", root, inside});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        // If the sheets of the first run were taken for a set, the second run would say "2 sets"
        // and count a failure. The exact text also fixes the singular, "1 set".
        EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    }
    EXPECT_TRUE(QFileInfo::exists(inside + "/viper-flat.bmp"));
}

TEST_F(BatchTest, UnreadableSubFolderIsReportedNotPassedOver) {
    // Permissions do not bind root, so the folder would be read and the expected error would never
    // come.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    addGoodSets({"good"});
    ASSERT_TRUE(QDir().mkpath(set("locked")));
    // Write permission alone does not allow the folder to be listed, so whether it holds frames
    // cannot be known.
    ASSERT_TRUE(QFile::setPermissions(set("locked"), QFileDevice::WriteOwner));
    const Result r = runCommand({"--batch", root, outDir});
    // The permissions are given back before the results are checked, so the temporary folder can
    // be cleared whatever the run returned.
    QFile::setPermissions(set("locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: locked: cannot read the folder\n");
}

// ROOT and OUTDIR themselves: a clear error before any set is touched.
TEST_F(BatchTest, FolderErrorsStopBeforeAnySet) {
    // A good set is present, so each of the first three errors can only come from the folder
    // arguments. A fault in OUTDIR ends with status 3, one in ROOT with 1.
    addGoodSets({"viper"});
    const QString missingOut = temp.filePath("no-such-out");
    Result r = runCommand({"--batch", root, missingOut});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "tessarine-assemble: " + missingOut + ": no such output folder\n");
    // A missing OUTDIR is refused, not created.
    EXPECT_FALSE(QFileInfo::exists(missingOut));
    EXPECT_EQ(r.out, QString());

    const QString fileOut = temp.filePath("a-file");
    fixtures::writeBytes(fileOut, "x");
    r = runCommand({"--batch", root, fileOut});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "tessarine-assemble: " + fileOut + ": the output is not a folder\n");

    const QString missingRoot = temp.filePath("no-such-root");
    r = runCommand({"--batch", missingRoot, outDir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: " + missingRoot + ": no such folder\n");

    const QString emptyRoot = temp.filePath("empty");
    // The root exists and has a sub-folder, but one without frames, so the search itself succeeds
    // and finds no set.
    ASSERT_TRUE(QDir().mkpath(emptyRoot + "/nothing-here"));
    r = runCommand({"--batch", emptyRoot, outDir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tessarine-assemble: " + emptyRoot + ": no sub-folder holds files matching *.bmp\n");
    // Covers the two runs above that were given a good OUTDIR and a bad ROOT.
    EXPECT_TRUE(QDir(outDir).isEmpty());
}

TEST_F(BatchTest, OneWorkerAndManyWriteTheSameBytesAndTheSameReport) {
    QStringList names;
    for (int i = 0; i < 8; ++i) names << QStringLiteral("ship%1").arg(i);
    addGoodSets(names);
    // The two bad sets sort in among the good ones, after ship3 and ship6. With several workers
    // they may finish in another order than they are listed, which is what the comparison of the
    // reports needs.
    writeSet(set("ship3b"), 3, 100);
    ASSERT_TRUE(QDir().mkpath(set("ship6b")));
    fixtures::writeBytes(set("ship6b") + "/frame000.bmp", "BM");

    const Result one = runCommand({"--batch", "--jobs", "1", root, outDir});
    QMap<QString, QByteArray> first;
    // The sheets are kept in memory by file name and then deleted. If they stayed, the second run
    // could pass on files the first one wrote.
    for (const QString& f : QDir(outDir).entryList(QDir::Files)) {
        first[f] = readAll(outDir + '/' + f);
        QFile::remove(outDir + '/' + f);
    }
    const Result many = runCommand({"--batch", "--jobs", "6", root, outDir});
    QMap<QString, QByteArray> second;
    for (const QString& f : QDir(outDir).entryList(QDir::Files))
        second[f] = readAll(outDir + '/' + f);

    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(many.status, 1);
    // Eight good sets with two sheets each; the two bad ones add no file.
    EXPECT_EQ(first.size(), 16);
    EXPECT_TRUE(first == second);
    // Failures come in set order, whichever worker finished first.
    EXPECT_EQ(one.err, many.err);
    EXPECT_TRUE(one.err.startsWith("tessarine-assemble: ship3b: ")) << one.err.toStdString();
    EXPECT_EQ(one.out, "10 sets: 8 assembled, 2 failed\n");
    EXPECT_EQ(many.out, one.out);
    for (const QString& name : names) expectAssembledLikeSingle(name);
}

TEST_F(BatchTest, ProgressLineOnlyOnATerminal) {
    addGoodSets({"a", "b"});
    writeSet(set("c"), 2, 3);
    // A single worker takes the sets one after another, which makes the exact progress text
    // checked below repeatable.
    const Result plain = runCommand({"--batch", "--jobs", "1", root, outDir}, false);
    EXPECT_FALSE(plain.err.contains(QLatin1Char('\r')));
    EXPECT_EQ(plain.err, "tessarine-assemble: c: holds 3 files matching *.bmp, not 451\n");

    const Result tty = runCommand({"--batch", "--jobs", "1", root, outDir}, true);
    // Each count starts with a carriage return and overwrites the last one. When c fails, the line
    // is first erased with ESC [K so that the error stands alone, and then the count is drawn
    // again. It goes to 3/3 because it counts finished sets, failed ones included. The last erase
    // leaves the terminal line empty.
    EXPECT_EQ(tty.err,
              "\rassembled 1/3 sets\rassembled 2/3 sets"
              "\r\033[Ktessarine-assemble: c: holds 3 files matching *.bmp, not 451\n"
              "\rassembled 3/3 sets\r\033[K");
    EXPECT_EQ(tty.out, plain.out);
}

// Wrong arguments: exit 2, a message and the pointer to --help; nothing runs.
TEST(BatchUsageTest, WrongArgumentsAreUsageErrors) {
    QTemporaryDir temp;
    const QString d = temp.path();
    // Each case pairs the arguments with the middle of the message. 0 and 257 lie just outside the
    // range of 1 to 256. The case with --jobs but no --batch is otherwise a complete single-folder
    // command.
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--batch", d}, "--batch takes ROOT OUTDIR"},
        {{"--batch", d, d, d}, "--batch takes ROOT OUTDIR"},
        {{"--batch", "--jobs", "0", d, d}, "--jobs takes a whole number from 1 to 256, not '0'"},
        {{"--batch", "--jobs", "-3", d, d}, "--jobs takes a whole number from 1 to 256, not '-3'"},
        {{"--batch", "--jobs", "257", d, d},
         "--jobs takes a whole number from 1 to 256, not '257'"},
        {{"--batch", "--jobs", "four", d, d},
         "--jobs takes a whole number from 1 to 256, not 'four'"},
        {{"--batch", d, d, "--jobs"}, "Missing value after '--jobs'."},
        {{"--jobs", "2", d, d + "/f.bmp", d + "/t.bmp"}, "--jobs goes with --batch"},
        {{"--batch", "--check", d, d}, "--batch and --check do not go together"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = runCommand(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tessarine-assemble: " + message +
                             "\nTry 'tessarine-assemble --help' for more information.\n");
        EXPECT_EQ(r.out, QString());
    }
    // The cases name this folder as ROOT, OUTDIR or the place of the sheets, so anything that had
    // run and written would show here.
    EXPECT_TRUE(QDir(d).isEmpty());
}

TEST(BatchUsageTest, HelpShowsTheBatchForm) {
    const Result r = runCommand({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains("tessarine-assemble --batch [--jobs N] ROOT OUTDIR"));
    EXPECT_TRUE(r.out.contains("-j, --jobs <N>"));
}

// The manual page names the options that --help names, no more, no fewer.
TEST(BatchUsageTest, ManualPageNamesTheOptionsOfHelp) {
    const Result help = runCommand({"--help"});
    QFile page(QStringLiteral(TESSARINE_SOURCE_DIR "/packaging/tessarine-assemble.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(page.readAll());
    // Collects what the pattern's first group captures. A set is used because the texts may name
    // an option several times and in different orders, and only which names occur matters.
    const auto options = [](const QString& text, const QString& pattern) {
        QSet<QString> found;
        for (const auto& m : QRegularExpression(pattern).globalMatch(text)) found << m.captured(1);
        return found;
    };
    const QSet<QString> inHelp = options(help.out, QStringLiteral("--([a-z]+)"));
    EXPECT_EQ(inHelp, (QSet<QString>{"help", "version", "check", "list", "batch", "jobs"}));
    // The page is read as roff source, where a hyphen is written as a backslash and a hyphen, so
    // --batch stands there as \-\-batch and needs a pattern of its own.
    EXPECT_EQ(options(man, QStringLiteral(R"(\\-\\-([a-z]+))")), inHelp);
    // Short options are found by their layout: " -j," in the help, and a BR line with \-j followed
    // by a quoted comma in the page. Changing either layout makes this comparison fail even if the
    // options agree.
    EXPECT_EQ(options(help.out, QStringLiteral(" -([a-zA-Z]),")),
              options(man, QStringLiteral(R"(BR \\-([a-zA-Z]) ", ")")));
}

// The real program: stderr decides the progress line by isatty, so run it once
// with stderr on a pipe and once on a pseudo-terminal.
class BatchProgramTest : public BatchTest {
protected:
    // A member rather than a local of start(), so a test can redirect a stream before the start
    // and read the exit code and output afterwards.
    QProcess process;

    // Returns once the program has ended, or fails after 60 seconds. That failure leaves only this
    // method, not the test that called it.
    void start(const QStringList& args) {
        process.setProgram(fixtures::programPath("tessarine-assemble"));
        process.setArguments(args);
        process.start();
        ASSERT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
    }
};

TEST_F(BatchProgramTest, NoProgressLineWhenStderrIsNoTerminal) {
    addGoodSets({"viper", "cobra"});
    writeSet(set("broken"), 3, 2);
    start({"--batch", root, outDir});
    EXPECT_EQ(process.exitCode(), 1);
    // The whole text is compared, so even one carriage return of a progress line would fail here.
    EXPECT_EQ(process.readAllStandardError(),
              "tessarine-assemble: broken: holds 2 files matching *.bmp, not 451\n");
    EXPECT_EQ(process.readAllStandardOutput(), "3 sets: 2 assembled, 1 failed\n");
    expectAssembledLikeSingle("viper");
    expectAssembledLikeSingle("cobra");
}

TEST_F(BatchProgramTest, ProgressLineWhenStderrIsATerminal) {
    addGoodSets({"viper", "cobra"});
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt have to come before the other end is opened, which QProcess does by
    // path when the program starts.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    process.setStandardErrorFile(slave);
    start({"--batch", root, outDir});
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(), "2 sets: 2 assembled, 0 failed\n");

    QByteArray shown;
    // The program has ended by now, and its few bytes wait in the terminal's buffer. The loop
    // stops when nothing comes for 200 ms, when poll reports only a hang-up, or when read returns
    // an error, as Linux does once the other end is closed.
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, qsizetype(n));
    }
    close(master);
    // Only the final count is looked for, and then that the line was erased at the very end.
    EXPECT_TRUE(shown.contains("\rassembled 2/2 sets")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("\r\033[K")) << shown.toStdString();
}

}  // namespace

// The sets of a worker that dies are reported, not lost, and the batch ends.
TEST_F(BatchProgramTest, AWorkerThatDiesHasItsSetReported) {
    // Large frames keep each set busy long enough to find a worker and kill it.
    const QString first = set(QStringLiteral("s00"));
    fixtures::writeFrameSet(first, 451, [](int i) { return fixtures::solidFrame(i, 400, 400); });
    // Only s00 holds real files. The other eleven sets are symbolic links to its frames, which
    // gives the workers twelve full sets to read without writing 451 large pictures for each.
    constexpr int setCount = 12;
    for (int s = 1; s < setCount; ++s) {
        const QString folder = set(QStringLiteral("s%1").arg(s, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < 451; ++i) {
            const QString name = fixtures::frameName(i);
            ASSERT_TRUE(
                QFile::link(first + QLatin1Char('/') + name, folder + QLatin1Char('/') + name));
        }
    }
    // The start() helper would wait for the end, but the worker has to be killed while the program
    // is still running.
    process.setProgram(fixtures::programPath("tessarine-assemble"));
    process.setArguments({"--batch", "--jobs", "2", root, outDir});
    process.start();
    ASSERT_TRUE(process.waitForStarted());

    // Linux lists the children of a thread here, separated by spaces. The main thread's id equals
    // the process id, so the same number fills both places.
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(process.processId());
    QByteArray pids;
    // Workers appear a moment after the start, so the list is read up to 500 times with 2 ms
    // between tries, about one second in all.
    for (int tries = 0; tries < 500 && pids.trimmed().isEmpty(); ++tries) {
        QFile f(children);
        if (f.open(QIODevice::ReadOnly)) pids = f.readAll();
        if (pids.trimmed().isEmpty()) QThread::msleep(2);
    }
    ASSERT_FALSE(pids.trimmed().isEmpty()) << "no worker process seen";
    // A worker killed before it takes its first set loses nothing: wait until
    // it has read from a frame, and so is inside a set.
    const pid_t victim = pid_t(pids.trimmed().split(' ').first().toInt());
    // The rchar line of this file counts the bytes the process has taken in through read calls.
    const QString io = QStringLiteral("/proc/%1/io").arg(victim);
    bool reading = false;
    for (int tries = 0; tries < 5000 && !reading; ++tries) {
        QFile f(io);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.readAll();
            const qsizetype at = text.indexOf("rchar: ");
            // Skips the seven characters of "rchar: " and takes what follows up to the line's end.
            // For "rchar: 8192\n" at position 0 the newline is at 11, so the length is 11 - 0 - 7
            // = 4 and the number 8192.
            reading = at >= 0 && text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong() > 0;
        }
        if (!reading) QThread::msleep(1);
    }
    ASSERT_TRUE(reading) << "the worker never read a frame";
    // SIGKILL cannot be caught, so the worker gets no chance to report its set; the parent has to
    // notice the death.
    ASSERT_EQ(::kill(victim, SIGKILL), 0);

    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("killed by signal 9"))) << err.toStdString();
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QStringLiteral("12 sets: "))) << out.toStdString();
    // How many sets fail depends on the moment of the kill, so the test asks only that it is not
    // none. The leading space keeps a count such as "10 failed" from matching.
    EXPECT_FALSE(out.contains(QStringLiteral(" 0 failed"))) << out.toStdString();
    // Every set is accounted for: assembled (both sheets) or reported.
    for (int s = 0; s < setCount; ++s) {
        const QString name = QStringLiteral("s%1").arg(s, 2, 10, QLatin1Char('0'));
        // One sheet without the other does not count as assembled; such a set would have to be
        // named in the errors.
        const bool assembled = QFileInfo::exists(flatOf(name)) && QFileInfo::exists(tiltOf(name));
        EXPECT_TRUE(assembled || err.contains(name + QStringLiteral(": "))) << name.toStdString();
    }
}
