// SPDX-License-Identifier: MIT
// tessarine-assemble --batch: in-process through AssembleCommand::run, and once
// end to end through the real program, on frame sets made in temporary folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "batch_fixture.h"
#include "cli/batch_assembler.h"
#include "cli/batch_report.h"
#include "cli/command_line.h"
#include "cli/set_finder.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/process_pool.h"
#include "support/frame_fixtures.h"

namespace {

using batch::BatchTest;
using Result = runs::Run;
using batch::writeSet;
using fixtures::readBytes;
using runs::runCommand;

// Puts frame sets in sub-folders of a root, runs --batch over them and checks the report, the exit
// status and the sheets in the output folder. Most tests call the command in-process through
// runCommand(), and sheets are compared with those of the single folder command. Where timing or a
// dying process matters, a test sets the setStarts hook, which is called in the process of a set,
// to hold that set back or end it. The last fixtures cover what needs a real program or terminal,
// odd names, and processes that end before they report.
TEST_F(BatchTest, AssemblesEverySetLikeTheSingleFolderCommand) {
    addGoodSets({"viper", "cobra", "asp"});
    const Result r = runCommand({"--batch", "--jobs", "3", root, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    EXPECT_EQ(r.out, "3 sets: 3 assembled, 0 failed\n");
    for (const QString name : {"viper", "cobra", "asp"}) expectAssembledLikeSingle(name);
    // Two sheets for each of the three sets, and no other file left behind.
    EXPECT_EQ(QDir(outDir).entryList(QDir::Files).size(), 6);
}

TEST_F(BatchTest, ABadSetIsReportedAndTheOthersStillComplete) {
    addGoodSets({"a1", "a2", "a3"});
    // 450 frames, one short of a full set.
    writeSet(set("short"), 9, 450);
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.err,
        "tessarine-assemble: short: holds 450 files matching *.bmp, not 451"
        "; frame000.bmp to frame449.bmp: none missing between them, but 1 too few at an end\n");
    EXPECT_EQ(r.out, "4 sets: 3 assembled, 1 failed\n");
    for (const QString name : {"a1", "a2", "a3"}) expectAssembledLikeSingle(name);
    // A set that fails on its input leaves neither sheet, not even an empty file.
    EXPECT_FALSE(QFileInfo::exists(flatOf("short")));
    EXPECT_FALSE(QFileInfo::exists(tiltOf("short")));
}

// --format png: each set's sheets byte for byte as the single-folder command
// writes them under .png names, with the pixels of the BMP sheets.
TEST_F(BatchTest, FormatPngWritesWhatTheSingleFolderCommandWritesAsPng) {
    addGoodSets({"viper", "cobra"});
    const Result r = runCommand({"--batch", "--format", "png", root, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "2 sets: 2 assembled, 0 failed\n");
    EXPECT_EQ(
        QDir(outDir).entryList(QDir::Files),
        (QStringList{"cobra-flat.png", "cobra-tilt.png", "viper-flat.png", "viper-tilt.png"}));
    QTemporaryDir single;
    const QString flat = single.filePath("flat.png");
    const QString tilt = single.filePath("tilt.png");
    ASSERT_EQ(runCommand({set("viper"), flat, tilt}).exitCode, 0);
    EXPECT_EQ(readBytes(outDir + "/viper-flat.png"), readBytes(flat));
    EXPECT_EQ(readBytes(outDir + "/viper-tilt.png"), readBytes(tilt));
    const auto [flatBmp, tiltBmp] = singleAssembly("viper");
    const auto pixels = [](const QByteArray& file) {
        return QImage::fromData(file).convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_TRUE(readBytes(flat).startsWith("\x89PNG"));
    EXPECT_EQ(pixels(readBytes(flat)), pixels(flatBmp));
    EXPECT_EQ(pixels(readBytes(tilt)), pixels(tiltBmp));
}

// Every frame of another size is named, each on a line of its own with its
// set; --crop draws them as the window does.
TEST_F(BatchTest, FramesOfAnotherSizeFailTheirSetUnlessCropped) {
    addGoodSets({"good"});
    fixtures::writeFrameSet(set("large"), 451, [](int i) {
        return i == 7 || i == 300 ? fixtures::solidFrame(i, 40, 40) : fixtures::solidFrame(i);
    });
    Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: large: frame 7 (" + set("large") +
                         "/frame007.bmp): is 40x40 pixels, not 36x36\n"
                         "tessarine-assemble: large: frame 300 (" +
                         set("large") + "/frame300.bmp): is 40x40 pixels, not 36x36\n");
    EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
    EXPECT_FALSE(QFileInfo::exists(flatOf("large")));
    EXPECT_FALSE(QFileInfo::exists(tiltOf("large")));

    r = runCommand({"--batch", "--crop", root, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "2 sets: 2 assembled, 0 failed\n");
    EXPECT_TRUE(QImage(flatOf("large")).size() == QSize(360, 144));
    expectAssembledLikeSingle("good");
}

// What a set's failure is reported as, and what it does to the exit status.
struct BadSetCase {
    const char* label;
    std::function<void(BatchTest&)> spoil;  // makes the set "bad" fail
    int status;
    // Only the start is compared, as the reason that follows it may come from the system or the
    // picture decoder.
    QString errStart;
};
void PrintTo(const BadSetCase& c, std::ostream* os) { *os << c.label; }

// Joins the batch fixture to a row, so that a row's spoil function can be handed the fixture and
// use its folders.
class BadSetTest : public BatchTest, public ::testing::WithParamInterface<BadSetCase> {};

TEST_P(BadSetTest, ReportsTheSetAndItsReason) {
    addGoodSets({"good"});
    // Runs after the good set is made and before the batch, since the faults are in the folders
    // the batch is about to read or write.
    GetParam().spoil(*this);
    const Result r = runCommand({"--batch", "--jobs", "2", root, outDir});
    EXPECT_EQ(r.exitCode, GetParam().status);
    EXPECT_TRUE(r.err.startsWith(GetParam().errStart)) << r.err.toStdString();
    // One failed set gives one line, however many of its frames or files are at fault.
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
    // The good set shares the run with the failing one and must come out complete all the same.
    expectAssembledLikeSingle("good");
}

// The first two rows spoil the input and give status 1. The third leaves the input whole and
// blocks an output, which gives 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSetTest,
    ::testing::Values(
        BadSetCase{"OneFrameTooMany",
                   [](BatchTest& fx) {
                       writeSet(fx.set("bad"), 1);
                       // The set is full already, so this makes 452 files. The name has no number,
                       // which is why the report calls it outside the numbering.
                       fixtures::writeBmp(fixtures::solidFrame(0), fx.set("bad") + "/zzz.bmp");
                   },
                   1,
                   "tessarine-assemble: bad: holds 452 files matching *.bmp, not 451; "
                   "outside the numbering: zzz.bmp\n"},
        BadSetCase{"AFrameThatIsNoPicture",
                   [](BatchTest& fx) {
                       writeSet(fx.set("bad"), 1);
                       fixtures::writeBytes(fx.set("bad") + "/frame007.bmp", "not a picture");
                   },
                   1, "tessarine-assemble: bad: frame 7 ("},
        BadSetCase{"AnOutputThatIsAFolder",
                   [](BatchTest& fx) {
                       writeSet(fx.set("bad"), 1);
                       // Makes a folder where the flat sheet should go, so the set can be drawn
                       // but not saved.
                       QDir().mkpath(fx.flatOf("bad"));
                   },
                   3, "tessarine-assemble: bad: "}),
    [](const auto& p) { return std::string(p.param.label); });

// A batch whose sets fail in different ways: an output that could not be
// written outranks a set whose process was killed, which outranks bad input in
// the exit status, whichever order the sets come in.
struct OutrankCase {
    const char* label;
    QString badInput;       // a set of 10 frames
    QString killed;         // a set whose process is killed, or none
    QString blockedOutput;  // a set whose tilt sheet is a folder, or none
    int status;
};
void PrintTo(const OutrankCase& c, std::ostream* os) { *os << c.label; }

class OutrankTest : public BatchTest, public ::testing::WithParamInterface<OutrankCase> {
public:
    static qsizetype killedIndex;
};
qsizetype OutrankTest::killedIndex = -1;

TEST_P(OutrankTest, TheWeightiestFailureGivesTheExitStatus) {
    const OutrankCase& c = GetParam();
    addGoodSets({"good"});
    writeSet(set(c.badInput), 1, 10);
    qsizetype sets = 2;
    if (!c.killed.isEmpty()) {
        writeSet(set(c.killed), 3);
        ++sets;
    }
    if (!c.blockedOutput.isEmpty()) {
        writeSet(set(c.blockedOutput), 2);
        ASSERT_TRUE(QDir().mkpath(tiltOf(c.blockedOutput)));
        ++sets;
    }
    killedIndex = SetFinder::findSets(root, outDir).indexOf(QFile::encodeName(c.killed));
    const auto killAtIndex = [](qsizetype set) {
        if (set == killedIndex) ::kill(::getpid(), SIGKILL);
    };
    const Result r = batch::runBatch(2, root, outDir, batch::poolWith({}, killAtIndex));
    EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("%1 sets: 1 assembled, %2 failed\n").arg(sets).arg(sets - 1));
    if (!c.killed.isEmpty()) {
        EXPECT_TRUE(r.err.contains(c.killed + ": the process assembling it was killed by signal 9"))
            << r.err.toStdString();
    }
    // Neither sheet of the blocked set is written: a pair is put in place whole.
    if (!c.blockedOutput.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(flatOf(c.blockedOutput)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OutrankTest,
    ::testing::Values(
        OutrankCase{"OutputFailureFirst", "short", {}, "blocked", 3},
        OutrankCase{"InputFailureFirst", "a-short", {}, "z-blocked", 3},
        OutrankCase{"OutputThenKilledThenInput", "c-short", "b-killed", "a-blocked", 3},
        OutrankCase{"InputThenKilledThenOutput", "a-short", "b-killed", "c-blocked", 3},
        OutrankCase{"KilledBeforeInput", "b-short", "a-killed", {}, 4},
        OutrankCase{"InputBeforeKilled", "a-short", "b-killed", {}, 4}),
    [](const auto& p) { return std::string(p.param.label); });

// Failures are reported in the order of the sets, not as they come: set b
// fails, and its failure is taken in, while set a is held back; then a fails.
class ReportOrderTest : public BatchTest {
public:
    static QByteArray marker;  // set b's process writes its id here, then ends
};
// Static, because the hook below captures nothing and has no other way to reach the path.
QByteArray ReportOrderTest::marker;

TEST_F(ReportOrderTest, FailuresComeInSetOrderWhateverFinishesFirst) {
    writeSet(set("a"), 1, 450);
    writeSet(set("b"), 2);
    marker = QFile::encodeName(temp.filePath(QStringLiteral("b-process")));
    const auto holdA = [](qsizetype index) {
        if (index == 1) {
            fixtures::writeBytes(QFile::decodeName(marker), QByteArray::number(::getpid()));
            ::_exit(5);
        }
        // Set a waits until b's process has ended and the batch has waited
        // for it, and so has b's failure.
        const bool bReaped = batch::waitUntil([] {
            const pid_t b = pid_t(readBytes(QFile::decodeName(marker)).toInt());
            return b > 0 && ::kill(b, 0) != 0 && errno == ESRCH;
        });
        if (!bReaped) ::_exit(98);
    };
    const Result r = batch::runBatch(2, root, outDir, batch::poolWith({}, holdA));
    // b's process ending is a failure of the system: it outranks a's bad input.
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err,
              "tessarine-assemble: a: holds 450 files matching *.bmp, not 451"
              "; frame000.bmp to frame449.bmp: none missing between them, but 1 too few at an end\n"
              "tessarine-assemble: b: the process assembling it ended with status 5 before "
              "reporting\n");
    EXPECT_EQ(r.out, "2 sets: 0 assembled, 2 failed\n");
}

TEST_F(BatchTest, FindsSetsInFileNameOrderAndPassesOverTheRest) {
    addGoodSets({"set10", "set2", "Set1"});
    ASSERT_TRUE(QDir().mkpath(set("notes")));  // no frames: no set
    fixtures::writeBytes(set("notes") + "/readme.txt", "text");
    ASSERT_TRUE(QDir().mkpath(set(".hidden")));
    fixtures::writeBmp(fixtures::solidFrame(0), set(".hidden") + "/a.bmp");
    ASSERT_TRUE(QDir().mkpath(set("thumbs")));  // only a hidden frame: no set
    fixtures::writeBmp(fixtures::solidFrame(0), set("thumbs") + "/.thumb.bmp");
    fixtures::writeBmp(fixtures::solidFrame(0), root + "/loose.bmp");  // a file, not a set
    ASSERT_TRUE(QDir().mkpath(set("upper")));
    fixtures::writeBmp(fixtures::solidFrame(0), set("upper") + "/ONE.BMP");  // case ignored
    QList<CommandLine::PassedOver> passedOver;
    EXPECT_EQ(SetFinder::findSets(root, outDir, &passedOver),
              (QList<QByteArray>{"Set1", "set2", "set10", "upper"}));
    QList<QByteArray> passedOverNames;
    for (const auto& p : passedOver) passedOverNames << p.name;
    EXPECT_EQ(passedOverNames, (QList<QByteArray>{"loose.bmp", "notes", "thumbs"}));
}

// What in ROOT is no folder (a plain file, a FIFO, a link that leads nowhere)
// is named once, with what it is; a hidden one stays unnamed.
TEST_F(BatchTest, EntriesOfRootThatAreNoFoldersAreNamedWithWhatTheyAre) {
    addGoodSets({"viper"});
    fixtures::writeBytes(root + "/notes.txt", "text");
    ASSERT_EQ(mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(root + "/gone", root + "/broken"));
    fixtures::writeBytes(root + "/.hidden", "text");
    QList<CommandLine::PassedOver> passedOver;
    EXPECT_EQ(SetFinder::findSets(root, outDir, &passedOver), (QList<QByteArray>{"viper"}));
    QStringList named;
    for (const auto& p : passedOver) named << QString::fromUtf8(p.name) + ": " + p.reason;
    EXPECT_EQ(
        named,
        (QStringList{"broken: a link that leads nowhere: " + PlatformError::systemReason(ENOENT),
                     "notes.txt: a file, not a folder", "pipe: a FIFO, not a folder"}));
}

// Sub-folders that hold no frames are named once each, in the order of names,
// before the sets' own reports; the exit status and the summary stay as they
// were. Hidden ones stay unnamed; a file beside the sets is named as one.
TEST_F(BatchTest, SubFoldersWithoutFramesAreNamedAsLeftOut) {
    addGoodSets({"viper"});
    ASSERT_TRUE(QDir().mkpath(set("renders")));  // PNG renders only
    fixtures::solidFrame(0).save(set("renders") + "/frame000.png", "PNG");
    writeSet(set("cobra") + "/frames", 1);  // the frames one level deeper
    ASSERT_TRUE(QDir().mkpath(set("empty")));
    ASSERT_TRUE(QDir().mkpath(set(".cache")));
    fixtures::writeBytes(root + "/notes.txt", "text");
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "tessarine-assemble: cobra: holds no *.bmp frames, left out\n"
              "tessarine-assemble: empty: holds no *.bmp frames, left out\n"
              "tessarine-assemble: notes.txt: a file, not a folder, left out\n"
              "tessarine-assemble: renders: holds no *.bmp frames, left out\n");
    EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    expectAssembledLikeSingle("viper");

    // With no set at all, the batch fails as before, after naming them.
    ASSERT_TRUE(QDir(set("viper")).removeRecursively());
    const Result none = runCommand({"--batch", root, outDir});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err,
              "tessarine-assemble: cobra: holds no *.bmp frames, left out\n"
              "tessarine-assemble: empty: holds no *.bmp frames, left out\n"
              "tessarine-assemble: notes.txt: a file, not a folder, left out\n"
              "tessarine-assemble: renders: holds no *.bmp frames, left out\n"
              "tessarine-assemble: " +
                  root + ": no sub-folder holds files matching *.bmp\n");
}

TEST_F(BatchTest, AnOutputFolderInsideRootIsNoSet) {
    addGoodSets({"viper"});
    const QString inside = set("sheets");
    ASSERT_TRUE(QDir().mkpath(inside));
    // Result twice: the second run finds the first run's sheets there and must not
    // take them for a set; it names the folder, once it holds frames, as passed over.
    for (int run = 0; run < 2; ++run) {
        const Result r = runCommand({"--batch", root, inside});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err,
                  run == 0 ? QString() : "tessarine-assemble: sheets: is OUTDIR, left out\n");
        EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    }
    EXPECT_TRUE(QFileInfo::exists(inside + "/viper-flat.bmp"));
}

TEST_F(BatchTest, ASetThatIsOutdirIsNamedAsLeftOut) {
    addGoodSets({"cobra", "viper"});
    const Result r = runCommand({"--batch", root, set("cobra")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "tessarine-assemble: cobra: is OUTDIR, left out\n");
    EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    EXPECT_TRUE(QFileInfo::exists(set("cobra") + "/viper-flat.bmp"));
}

// A set's frame links that lead nowhere or round a loop are named, each once
// and within ROOT, just before the set's own report, or alone when the set
// is assembled; the status and the summary stay as they were, and a hidden
// link stays unnamed.
TEST_F(BatchTest, FrameLinksThatCannotBeFollowedAreNamedBeforeTheirSet) {
    addGoodSets({"a-full"});
    ASSERT_TRUE(QFile::link("gone.bmp", set("a-full") + "/zzz.bmp"));
    ASSERT_TRUE(QFile::link("gone.bmp", set("a-full") + "/.ghost.bmp"));
    writeSet(set("b-short"), 2);
    for (const char* name : {"frame003.bmp", "frame200.bmp"})
        ASSERT_TRUE(QFile::remove(set("b-short") + '/' + name));
    ASSERT_TRUE(QFile::link("gone.bmp", set("b-short") + "/frame003.bmp"));
    ASSERT_TRUE(QFile::link("frame200.bmp", set("b-short") + "/frame200.bmp"));
    addGoodSets({"c-good"});
    const Result r = runCommand({"--batch", "--jobs", "3", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    const QString nowhere =
        ": a link that leads nowhere: " + PlatformError::systemReason(ENOENT) + ", left out\n";
    EXPECT_EQ(r.err, "tessarine-assemble: a-full/zzz.bmp" + nowhere +
                         "tessarine-assemble: b-short/frame003.bmp" + nowhere +
                         "tessarine-assemble: b-short/frame200.bmp: a link that cannot be "
                         "followed: " +
                         PlatformError::systemReason(ELOOP) +
                         ", left out\n"
                         "tessarine-assemble: b-short: holds 449 files matching *.bmp, not 451"
                         "; frame000.bmp to frame450.bmp: 003 and 200 are missing\n");
    EXPECT_EQ(r.out, "3 sets: 2 assembled, 1 failed\n");
    expectAssembledLikeSingle("c-good");
}

// A link in ROOT to a folder that may not be looked up is tried as a set, as
// an unreadable folder is, and fails as one, with the system's reason; made
// so by the system, or by injected faults where root looks everything up.
struct LockedLinkCase {
    const char* label;
    bool injected;
};
void PrintTo(const LockedLinkCase& c, std::ostream* os) { *os << c.label; }

class LockedLinkTest : public BatchTest, public ::testing::WithParamInterface<LockedLinkCase> {};

TEST_P(LockedLinkTest, IsReportedAsAFailedSet) {
    addGoodSets({"good"});
    const QString privateFolder = temp.filePath("private");
    writeSet(privateFolder + "/frames", 1);
    ASSERT_TRUE(QFile::link(privateFolder + "/frames", set("locked")));
    FileCalls calls = FileCalls::system;
    if (GetParam().injected) {
        static const auto isLocked = [](const char* path) {
            return QByteArray(path).endsWith("/locked");
        };
        calls.fstatat = [](int folder, const char* path, struct stat* st, int flags) {
            if (isLocked(path)) return errno = EACCES, -1;
            return ::fstatat(folder, path, st, flags);
        };
        calls.openat = [](int folder, const char* path, int flags, mode_t mode) {
            if (isLocked(path)) return errno = EACCES, -1;
            return FileCalls::system.openat(folder, path, flags, mode);
        };
    } else {
        if (geteuid() == 0) GTEST_SKIP() << "root looks up every folder";
        ASSERT_TRUE(QFile::setPermissions(privateFolder, QFileDevice::WriteOwner));
    }
    const FileCalls::Replacement faults(calls);
    const Result r = runCommand({"--batch", root, outDir});
    QFile::setPermissions(privateFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: locked: cannot read the folder: " +
                         PlatformError::systemReason(EACCES) + "\n");
    EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
    expectAssembledLikeSingle("good");
}

INSTANTIATE_TEST_SUITE_P(Cases, LockedLinkTest,
                         ::testing::Values(LockedLinkCase{"Injected", true},
                                           LockedLinkCase{"NoPermission", false}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(BatchTest, UnreadableSubFolderIsReportedNotPassedOver) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    addGoodSets({"good"});
    ASSERT_TRUE(QDir().mkpath(set("locked")));
    ASSERT_TRUE(QFile::setPermissions(set("locked"), QFileDevice::WriteOwner));
    const Result r = runCommand({"--batch", root, outDir});
    QFile::setPermissions(set("locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: locked: cannot read the folder: " +
                         PlatformError::systemReason(EACCES) + "\n");
}

TEST_F(BatchTest, CreatesAMissingOutputFolderWithItsParents) {
    addGoodSets({"viper"});
    // Neither the folder nor its two parents exist yet. The fixture's own member is changed, as
    // expectAssembledLikeSingle() is not told the folder.
    outDir = temp.filePath("new/sheets/here");
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    expectAssembledLikeSingle("viper");
}

// ROOT and OUTDIR themselves: a clear error before any set is touched, and no
// output folder made for a batch that cannot run.
struct FolderErrorCase {
    const char* label;
    const char* rootName;  // under the test's folder; "root" holds the set viper
    const char* outName;
    std::function<void(const QString& folder)> make;
    int status;
    const char* reason;       // after "tessarine-assemble: PATH: "
    const char* pathShown;    // PATH: "root" or "out"
    const char* before = "";  // what standard error says first
};
void PrintTo(const FolderErrorCase& c, std::ostream* os) { *os << c.label; }

class FolderErrorTest : public BatchTest, public ::testing::WithParamInterface<FolderErrorCase> {};

TEST_P(FolderErrorTest, StopsBeforeAnySet) {
    const FolderErrorCase& c = GetParam();
    addGoodSets({"viper"});
    if (c.make) c.make(temp.path());
    const QString rootArg = temp.filePath(c.rootName);
    const QString outArg = temp.filePath(c.outName);
    const bool outExisted = QFileInfo::exists(outArg);
    const Result r = runCommand({"--batch", rootArg, outArg});
    EXPECT_EQ(r.exitCode, c.status);
    const QString shown = QString::fromLatin1(c.pathShown) == "root" ? rootArg : outArg;
    EXPECT_EQ(r.err, QString::fromUtf8(c.before) + "tessarine-assemble: " + shown + ": " +
                         c.reason + "\n");
    EXPECT_EQ(r.out, QString());
    EXPECT_EQ(QFileInfo::exists(outArg), outExisted);
    EXPECT_TRUE(QDir(outDir).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderErrorTest,
    ::testing::Values(
        FolderErrorCase{"OutputIsAFile", "root", "a-file",
                        [](const QString& f) { fixtures::writeBytes(f + "/a-file", "x"); }, 3,
                        "the output is not a folder", "out"},
        FolderErrorCase{"OutputUnderAFile", "root", "a-file/sheets",
                        [](const QString& f) { fixtures::writeBytes(f + "/a-file", "x"); }, 3,
                        "cannot create the output folder: Not a directory", "out"},
        FolderErrorCase{"OutputADanglingLink", "root", "dangling",
                        [](const QString& f) {
                            ASSERT_EQ(::symlink("nowhere", QFile::encodeName(f + "/dangling")), 0);
                        },
                        3, "cannot create the output folder: File exists", "out"},
        FolderErrorCase{"RootMissing", "no-such-root", "new-out", {}, 1, "no such folder", "root"},
        FolderErrorCase{"RootIsAFile", "a-file", "new-out",
                        [](const QString& f) { fixtures::writeBytes(f + "/a-file", "x"); }, 1,
                        "not a folder", "root"},
        FolderErrorCase{"RootHoldsNoSet", "empty", "new-out",
                        [](const QString& f) { QDir().mkpath(f + "/empty/nothing-here"); }, 1,
                        "no sub-folder holds files matching *.bmp", "root",
                        "tessarine-assemble: nothing-here: holds no *.bmp frames, left out\n"}),
    [](const auto& p) { return std::string(p.param.label); });

// Runs the same ten sets with one job and with six. Sheets, failure lines and summary must not
// depend on how the work was shared out.
TEST_F(BatchTest, OneWorkerAndManyWriteTheSameBytesAndTheSameReport) {
    QStringList names;
    for (int i = 0; i < 8; ++i) names << QStringLiteral("ship%1").arg(i);
    addGoodSets(names);
    // Two sets that fail in different ways, named to fall among the good ones: this one has too
    // few frames, and ship6b has a single file of two bytes.
    writeSet(set("ship3b"), 3, 100);
    ASSERT_TRUE(QDir().mkpath(set("ship6b")));
    fixtures::writeBytes(set("ship6b") + "/frame000.bmp", "BM");

    const Result one = runCommand({"--batch", "--jobs", "1", root, outDir});
    QMap<QString, QByteArray> first;
    for (const QString& f : QDir(outDir).entryList(QDir::Files)) {
        // The sheets are kept in memory and then deleted, so the second run cannot pass on files
        // left by the first.
        first[f] = readBytes(outDir + '/' + f);
        QFile::remove(outDir + '/' + f);
    }
    const Result many = runCommand({"--batch", "--jobs", "6", root, outDir});
    QMap<QString, QByteArray> second;
    for (const QString& f : QDir(outDir).entryList(QDir::Files))
        second[f] = readBytes(outDir + '/' + f);

    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(many.exitCode, 1);
    // Eight good sets with two sheets each; the two bad sets add nothing.
    EXPECT_EQ(first.size(), 16);
    // Compares the file names as well as the bytes.
    EXPECT_TRUE(first == second);
    // Failures come in set order, whichever worker finished first.
    EXPECT_EQ(one.err, many.err);
    EXPECT_TRUE(one.err.startsWith("tessarine-assemble: ship3b: ")) << one.err.toStdString();
    EXPECT_EQ(one.out, "10 sets: 8 assembled, 2 failed\n");
    EXPECT_EQ(many.out, one.out);
    for (const QString& name : names) expectAssembledLikeSingle(name);
}

// The progress line counts every set finished, in whatever order, and those
// of them that failed; the interrupted ones once there are any.
TEST(BatchReportTest, ProgressLineCountsTheFinishedAndTheFailed) {
    QString err;
    QTextStream errStream(&err);
    BatchReport report({"a", "b", "c"}, true, errStream);
    report.finish(1, {CommandLine::BadInput, "bad"});
    SetAssembler::Outcome interrupted;
    interrupted.interruptedBy = SIGINT;
    report.finish(2, interrupted);
    report.finish(0, {});
    QString summary;
    QTextStream out(&summary);
    EXPECT_EQ(report.close(out), CommandLine::BadInput);
    EXPECT_EQ(err,
              "\rfinished 1/3 sets, 1 failed"
              "\rfinished 2/3 sets, 1 failed, 1 interrupted"
              "\r\033[Ktessarine-assemble: b: bad\n"
              "\r\033[Ktessarine-assemble: c: interrupted\n"
              "\rfinished 3/3 sets, 1 failed, 1 interrupted\r\033[K");
    EXPECT_EQ(summary, "3 sets: 1 assembled, 1 failed, 1 interrupted\n");
}

TEST_F(BatchTest, ProgressLineOnlyOnATerminal) {
    addGoodSets({"a", "b"});
    writeSet(set("c"), 2, 3);
    const Result plain = runCommand({"--batch", "--jobs", "1", root, outDir}, false);
    EXPECT_FALSE(plain.err.contains(QLatin1Char('\r')));
    EXPECT_EQ(plain.err,
              "tessarine-assemble: c: holds 3 files matching *.bmp, not 451; frame000.bmp "
              "to frame002.bmp: none missing between them, but 448 too few at the ends\n");

    const Result tty = runCommand({"--batch", "--jobs", "1", root, outDir}, true);
    EXPECT_EQ(tty.err,
              "\rfinished 1/3 sets, 0 failed\rfinished 2/3 sets, 0 failed"
              "\r\033[Ktessarine-assemble: c: holds 3 files matching *.bmp, not 451; frame000.bmp "
              "to frame002.bmp: none missing between them, but 448 too few at the ends\n"
              "\rfinished 3/3 sets, 1 failed\r\033[K");
    EXPECT_EQ(tty.out, plain.out);
}

// Wrong arguments: exit 2, a message and the pointer to --help; nothing runs.
TEST(BatchUsageTest, WrongArgumentsAreUsageErrors) {
    QTemporaryDir temp;
    const QString d = temp.path();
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
        {{"--batch", "--format", "jpg", d, d}, "--format takes bmp or png, not 'jpg'"},
        {{"--batch", "--format=", d, d}, "--format takes bmp or png, not ''"},
        {{"--list", "--crop", d}, "--crop does not go with --list"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = runCommand(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "tessarine-assemble: " + message +
                             "\nTry 'tessarine-assemble --help' for more information.\n");
        EXPECT_EQ(r.out, QString());
    }
    EXPECT_TRUE(QDir(d).isEmpty());
}

TEST(BatchUsageTest, HelpShowsTheBatchForm) {
    const Result r = runCommand({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(
        r.out.contains("tessarine-assemble --batch [--jobs N] [--format bmp|png] ROOT OUTDIR"));
    EXPECT_TRUE(r.out.contains("-j, --jobs <N>"));
}

// The manual page names the options that --help names, no more, no fewer.
TEST(BatchUsageTest, ManualPageNamesTheOptionsOfHelp) {
    const Result help = runCommand({"--help"});
    QFile page(QStringLiteral(TESSARINE_SOURCE_DIR "/packaging/tessarine-assemble.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(page.readAll());
    const auto options = [](const QString& text, const QString& pattern) {
        QSet<QString> found;
        for (const auto& m : QRegularExpression(pattern).globalMatch(text)) found << m.captured(1);
        return found;
    };
    const QSet<QString> inHelp = options(help.out, QStringLiteral("--([a-z]+)"));
    EXPECT_EQ(inHelp, (QSet<QString>{"help", "version", "check", "list", "batch", "jobs", "format",
                                     "crop"}));
    EXPECT_EQ(options(man, QStringLiteral(R"(\\-\\-([a-z]+))")), inHelp);
    EXPECT_EQ(options(help.out, QStringLiteral(" -([a-zA-Z]),")),
              options(man, QStringLiteral(R"(BR \\-([a-zA-Z]) ", ")")));
}

// The real program: stderr decides the progress line by isatty, so run it once
// with stderr on a pipe and once on a pseudo-terminal.
class BatchProgramTest : public BatchTest {};

TEST_F(BatchProgramTest, NoProgressLineWhenStderrIsNoTerminal) {
    addGoodSets({"viper", "cobra"});
    writeSet(set("broken"), 3, 2);
    const Result r = runs::runProgram({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    // An exact comparison, so a carriage return or a count in the output would fail it.
    EXPECT_EQ(r.err,
              "tessarine-assemble: broken: holds 2 files matching *.bmp, not 451; frame000.bmp "
              "to frame001.bmp: none missing between them, but 449 too few at the ends\n");
    EXPECT_EQ(r.out, "3 sets: 2 assembled, 1 failed\n");
    expectAssembledLikeSingle("viper");
    expectAssembledLikeSingle("cobra");
}

// A summary that does not reach standard output fails the batch, though every
// set was assembled.
TEST_F(BatchProgramTest, ASummaryThatCannotBeWrittenFailsTheBatch) {
    addGoodSets({"viper"});
    // Only standard output goes to /dev/full. The sheets are written as usual and are checked
    // below.
    const Result r = runs::runProgram({"--batch", root, outDir}, {.outFile = "/dev/full"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: write error: No space left on device\n");
    expectAssembledLikeSingle("viper");
}

TEST_F(BatchProgramTest, ProgressLineWhenStderrIsATerminal) {
    addGoodSets({"viper", "cobra"});
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    const Result r = runs::runProgram({"--batch", root, outDir}, {.errFile = slave});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "2 sets: 2 assembled, 0 failed\n");

    QByteArray shown;
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, qsizetype(n));
    }
    close(master);
    EXPECT_TRUE(shown.contains("\rfinished 2/2 sets, 0 failed")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("\r\033[K")) << shown.toStdString();
}

// Every set folder is attempted whatever its name's bytes, and a name is shown
// escaped, so it can neither be skipped nor forge a line of the report. (A set
// whose own name is not valid UTF-8 is a row of the save faults' table.)
struct NameCase {
    const char* label;
    std::function<void(BatchTest&)> make;  // adds the set beside the good one
    QString errLine;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class SetNameTest : public BatchTest, public ::testing::WithParamInterface<NameCase> {};

// Run with one job and with two, as the report must be the same whether or not the sets are shared
// out.
TEST_P(SetNameTest, IsReportedAsFailedAndShownEscaped) {
    addGoodSets({"good"});
    GetParam().make(*this);
    for (const QString jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs.toStdString());
        const Result r = runCommand({"--batch", "--jobs", jobs, root, outDir});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, GetParam().errLine);
        EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
        // The good set's sheets are the only files, so nothing was written under the odd name,
        // escaped or raw.
        EXPECT_EQ(QDir(outDir).entryList(QDir::Files),
                  (QStringList{"good-flat.bmp", "good-tilt.bmp"}));
    }
    expectAssembledLikeSingle("good");
}

// In the first row a raw newline would put "tessarine-assemble: forged" at the start of a line, as
// if it were a message of its own. In the second no file can be listed, so the count is 0, yet the
// folder is still tried as a set and the file left out is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetNameTest,
    ::testing::Values(
        NameCase{
            "HoldsANewline",
            [](BatchTest& fx) { fx.addSetNamedRaw("evil\ntessarine-assemble: forged", 1, 450); },
            "tessarine-assemble: evil\\ntessarine-assemble: forged: holds 450 files "
            "matching *.bmp, not 451; frame000.bmp to frame449.bmp: none missing between them, but "
            "1 too few at an end\n"},
        NameCase{"OnlyFramesNamedNotValidUtf8",
                 [](BatchTest& fx) {
                     const QString odd = fx.set("odd");
                     ASSERT_TRUE(QDir().mkpath(odd));
                     fixtures::writeBmp(fixtures::solidFrame(0), odd + "/made.bmp");
                     // Renamed by bytes through the system call, because a QString cannot carry
                     // the byte 0xFF as a file name. No valid UTF-8 text contains that byte.
                     ASSERT_EQ(::rename(QFile::encodeName(odd + "/made.bmp").constData(),
                                        (QFile::encodeName(odd) + "/\xff.bmp").constData()),
                               0);
                 },
                 "tessarine-assemble: odd: holds 0 files matching *.bmp, not 451; left out, "
                 "as its name is not valid UTF-8: \\xFF.bmp\n"}),
    [](const auto& p) { return std::string(p.param.label); });

// A set's process that ends before it reports fails its own set, and only it,
// as a failure of the system: of eight sets in two processes, the ones after it
// go to the processes that follow.
struct DeathCase {
    const char* label;
    // A plain function pointer, so a row's lambda must not capture anything.
    void (*die)();
    QString reason;
};
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.label; }

class SetProcessDeathTest : public BatchTest, public ::testing::WithParamInterface<DeathCase> {
public:
    // An index in set order, counted from 0. The names sort s0 to s7, so this is s2.
    static constexpr qsizetype victim = 2;
    // Static for the hook's sake, which captures nothing. It is set from the row before the batch
    // starts.
    static void (*die)();
};
void (*SetProcessDeathTest::die)() = nullptr;

TEST_P(SetProcessDeathTest, FailsExactlyItsOwnSet) {
    const QStringList names{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
    addGoodSets(names);
    die = GetParam().die;
    const auto dieAtVictim = [](qsizetype set) {
        if (set == victim) die();
    };
    const Result r = batch::runBatch(2, root, outDir, batch::poolWith({}, dieAtVictim));
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "tessarine-assemble: s2: " + GetParam().reason + "\n");
    EXPECT_EQ(r.out, "8 sets: 7 assembled, 1 failed\n");
    EXPECT_FALSE(QFileInfo::exists(flatOf("s2")));
    EXPECT_FALSE(QFileInfo::exists(tiltOf("s2")));
    for (const QString& name : names) {
        if (name != "s2") expectAssembledLikeSingle(name);
    }
}

// SIGKILL cannot be caught, so the process has no chance to say anything. _exit(5) ends it in an
// ordinary way but just as silently, and the two reasons have to be told apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetProcessDeathTest,
    ::testing::Values(DeathCase{"KilledBySigkill", [] { ::kill(::getpid(), SIGKILL); },
                                "the process assembling it was killed by signal 9 (Killed)"},
                      DeathCase{"EndedWithoutReporting", [] { ::_exit(5); },
                                "the process assembling it ended with status 5 before reporting"}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
