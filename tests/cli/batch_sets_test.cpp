// SPDX-License-Identifier: MIT
// tessarine-assemble --batch: what becomes of each set, assembled like the
// single-folder command or failed with its reason, in-process through
// AssembleCommand::run on frame sets made in temporary folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "batch_fixture.h"
#include "platform/platform_error.h"
#include "platform/process_pool.h"
#include "support/frame_fixtures.h"

namespace {

using batch::BatchTest;
using Result = runs::Run;
using batch::writeSet;
using fixtures::readBytes;
using runs::runCommand;

// Three sets and three jobs, so each set can have a process of its own. The error text must be
// empty, not merely free of failures: a batch that goes well says nothing beyond its summary line.
TEST_F(BatchTest, AssemblesEverySetLikeTheSingleFolderCommand) {
    addGoodSets({"viper", "cobra", "asp"});
    const Result r = runCommand({"--batch", "--jobs", "3", root, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    EXPECT_EQ(r.out, "3 sets: 3 assembled, 0 failed\n");
    for (const QString name : {"viper", "cobra", "asp"}) expectAssembledLikeSingle(name);
    // Two sheets a set, 3 x 2 = 6, so a stray visible file left in OUTDIR would break the count as
    // much as a missing sheet would. Hidden files are not listed under this filter.
    EXPECT_EQ(QDir(outDir).entryList(QDir::Files).size(), 6);
}

// No --jobs is given here, so the batch picks the number of processes itself. One refused set
// turns the exit status to 1 but must not keep the sets around it from being written.
TEST_F(BatchTest, ABadSetIsReportedAndTheOthersStillComplete) {
    addGoodSets({"a1", "a2", "a3"});
    // 450 frames, numbered 000 to 449. As the numbering has no gap, the report can only say that
    // one is missing at an end, not which one.
    writeSet(set("short"), 9, 450);
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.err,
        "tessarine-assemble: short: holds 450 files matching *.bmp, not 451"
        "; frame000.bmp to frame449.bmp: none missing between them, but 1 too few at an end\n");
    EXPECT_EQ(r.out, "4 sets: 3 assembled, 1 failed\n");
    for (const QString name : {"a1", "a2", "a3"}) expectAssembledLikeSingle(name);
    // The count is refused before any drawing, so neither sheet may exist, not even an incomplete
    // one.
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
    // entryList sorts by name by default, so the expected list is alphabetical although viper was
    // added first. Comparing the whole list also shows that no .bmp sheet was written beside the
    // .png ones.
    EXPECT_EQ(
        QDir(outDir).entryList(QDir::Files),
        (QStringList{"cobra-flat.png", "cobra-tilt.png", "viper-flat.png", "viper-tilt.png"}));
    // The reference sheets go to a folder of their own, as files added to OUTDIR would mix with
    // those of the batch. The single-folder command gets no --format: the .png names alone choose
    // the format.
    QTemporaryDir single;
    const QString flat = single.filePath("flat.png");
    const QString tilt = single.filePath("tilt.png");
    ASSERT_EQ(runCommand({set("viper"), flat, tilt}).exitCode, 0);
    EXPECT_EQ(readBytes(outDir + "/viper-flat.png"), readBytes(flat));
    EXPECT_EQ(readBytes(outDir + "/viper-tilt.png"), readBytes(tilt));
    const auto [flatBmp, tiltBmp] = singleAssembly("viper");
    // QImage's comparison takes images of different pixel formats as different, and a PNG may
    // decode to another format than a BMP. Converting both sides to RGB32 leaves only size and
    // colours to compare.
    const auto pixels = [](const QByteArray& file) {
        return QImage::fromData(file).convertToFormat(QImage::Format_RGB32);
    };
    // The first bytes of the PNG signature: the byte comparisons above would also hold if both
    // commands had written BMP data under .png names. The hex escape ends at P, which is no hex
    // digit.
    EXPECT_TRUE(readBytes(flat).startsWith("\x89PNG"));
    EXPECT_EQ(pixels(readBytes(flat)), pixels(flatBmp));
    EXPECT_EQ(pixels(readBytes(tilt)), pixels(tiltBmp));
}

// Every frame of another size is named, each on a line of its own with its
// set; --crop draws them as the window does.
TEST_F(BatchTest, FramesOfAnotherSizeFailTheirSetUnlessCropped) {
    addGoodSets({"good"});
    // Only frames 7 and 300 are 40x40 and the rest have the expected size. With sizes mixed like
    // this, each odd frame gets its own line, unlike a set whose drawn frames all share one wrong
    // size.
    fixtures::writeFrameSet(set("large"), 451, [](int i) {
        return i == 7 || i == 300 ? fixtures::solidFrame(i, 40, 40) : fixtures::solidFrame(i);
    });
    Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              fixtures::nativePaths("tessarine-assemble: large: frame 7 (" + set("large") +
                                    "/frame007.bmp): is 40x40 pixels, not 36x36\n"
                                    "tessarine-assemble: large: frame 300 (" +
                                    set("large") + "/frame300.bmp): is 40x40 pixels, not 36x36\n"));
    EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
    EXPECT_FALSE(QFileInfo::exists(flatOf("large")));
    EXPECT_FALSE(QFileInfo::exists(tiltOf("large")));

    // The same OUTDIR is used again, with the sheets of "good" from the first run still in it:
    // sheets that already exist are written over and do not fail their set.
    r = runCommand({"--batch", "--crop", root, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "2 sets: 2 assembled, 0 failed\n");
    // Cells stay 36x36 after cropping: 360 / 36 = 10 across and 144 / 36 = 4 down. A 40x40 cell
    // let through would not fit that grid.
    EXPECT_TRUE(QImage(flatOf("large")).size() == QSize(360, 144));
    expectAssembledLikeSingle("good");
}

// A set rendered at twice the size is told in one line; --scale shrinks it to
// the sheets of the same frames rendered at one cell, beside a set at one cell.
TEST_F(BatchTest, ASetAtTwiceTheSizeIsToldInOneLineAndShrunkWithScale) {
    fixtures::writeFrameSet(set("once"));
    // 72x72 is exactly twice 36x36, which is what lets --scale take the set. Both sets number
    // their frames alike, so the same index stands for the same picture in each.
    fixtures::writeFrameSet(set("twice"), 451,
                            [](int i) { return fixtures::solidFrame(i, 72, 72); });
    Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    // Ten names and 430 more make 440 drawn frames, out of 451 in the folder: the other 11 are
    // skipped and not counted. The 440 are the cells of the two sheets, 10 x 4 in the flat one and
    // 10 x 40 in the tilt one.
    EXPECT_EQ(r.err,
              "tessarine-assemble: twice: its drawn frames are all 72x72 pixels, not 36x36 "
              "(--scale shrinks a whole multiple of 36x36 to 36x36; --crop keeps only the "
              "top-left 36x36): frame000.bmp, frame001.bmp, frame002.bmp, frame003.bmp, "
              "frame004.bmp, frame005.bmp, frame006.bmp, frame007.bmp, frame008.bmp, "
              "frame009.bmp and 430 more\n");
    EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
    EXPECT_FALSE(QFileInfo::exists(flatOf("twice")));

    // --scale holds for the whole batch, so "once", already at 36x36, goes through the same run
    // and must be accepted as well.
    r = runCommand({"--batch", "--scale", root, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "2 sets: 2 assembled, 0 failed\n");
    EXPECT_EQ(readBytes(flatOf("twice")), readBytes(flatOf("once")));
    EXPECT_EQ(readBytes(tiltOf("twice")), readBytes(tiltOf("once")));
}

// A frame that does not load stops the set: the frames drawn before it, all
// of one other size, are still told in one line.
TEST_F(BatchTest, ASetAtTwiceTheSizeStoppedByAFrameIsToldInTwoLines) {
    fixtures::writeFrameSet(set("twice"), 451,
                            [](int i) { return fixtures::solidFrame(i, 72, 72); });
    // The file keeps its name, so the folder still holds 451 matching files and passes the check
    // of names and count. The failure comes only when frame 300 is loaded, after earlier frames
    // were drawn.
    fixtures::writeBytes(set("twice") + "/frame300.bmp", "not a picture");
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    // Frames 0 to 299 less the seven skipped: 293 drawn before frame 300.
    const QStringList lines = r.err.split('\n');
    // Two lines that each end in a newline split into three parts, the last one empty. This must
    // be an ASSERT, as the checks below index into the list.
    ASSERT_EQ(lines.size(), 3) << r.err.toStdString();
    EXPECT_TRUE(
        lines[0].startsWith("tessarine-assemble: twice: its drawn frames are all 72x72 "
                            "pixels, not 36x36 (--scale"))
        << lines[0].toStdString();
    // 293 drawn frames less the ten named leaves 283.
    EXPECT_TRUE(lines[0].endsWith(", frame009.bmp and 283 more")) << lines[0].toStdString();
    // Only the part up to the path is compared; the reason that follows it is left open.
    EXPECT_TRUE(lines[1].startsWith(fixtures::nativePaths("tessarine-assemble: twice: frame 300 (" +
                                                          set("twice") + "/frame300.bmp): ")))
        << lines[1].toStdString();
    EXPECT_EQ(r.out, "1 set: 0 assembled, 1 failed\n");
}

// What a set's failure is reported as, and what it does to the exit status.
struct BadSetCase {
    const char* label;
    // Gets the fixture itself, so a row can build the set's folder and also put something in the
    // way in OUTDIR.
    std::function<void(BatchTest&)> spoil;  // makes the set "bad" fail
    int status;
    // Compared as a prefix. As the test also allows just one newline in the errors, a row whose
    // text ends in a newline fixes the whole output, while one that stops earlier leaves the rest
    // of the reason open.
    QString errStart;
};
// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row.
// Without it the struct would be dumped as raw bytes.
void PrintTo(const BadSetCase& c, std::ostream* os) { *os << c.label; }

class BadSetTest : public BatchTest, public ::testing::WithParamInterface<BadSetCase> {};

// The good set is added first and must come out whole in each row, so a spoiled set is shown to
// affect the exit status and its own line only.
TEST_P(BadSetTest, ReportsTheSetAndItsReason) {
    addGoodSets({"good"});
    GetParam().spoil(*this);
    const Result r = runCommand({"--batch", "--jobs", "2", root, outDir});
    EXPECT_EQ(r.exitCode, GetParam().status);
    EXPECT_TRUE(r.err.startsWith(GetParam().errStart)) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
    expectAssembledLikeSingle("good");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSetTest,
    ::testing::Values(
        BadSetCase{"OneFrameTooMany",
                   [](BatchTest& fx) {
                       // A full set of 451 plus one file that matches *.bmp but has no frame
                       // number: 452 files, with the extra one named in the report.
                       writeSet(fx.set("bad"), 1);
                       fixtures::writeBmp(fixtures::solidFrame(0), fx.set("bad") + "/zzz.bmp");
                   },
                   1,
                   "tessarine-assemble: bad: holds 452 files matching *.bmp, not 451; "
                   "outside the numbering: zzz.bmp\n"},
        BadSetCase{"AGridPlaceHeldTwice",
                   [](BatchTest& fx) {
                       // The grid set already holds ship_p3_y7.bmp. Step numbers are read as
                       // numbers, so y07 and y7 are the same place, and the report names both
                       // files.
                       fixtures::writeGridSet(fx.set("bad"));
                       fixtures::writeBmp(fixtures::solidFrame(0),
                                          fx.set("bad") + "/ship_p3_y07.bmp");
                   },
                   1,
                   "tessarine-assemble: bad: holds 452 files matching *.bmp, not 451; places "
                   "held more than once: group 3 step 7 (ship_p3_y07.bmp and ship_p3_y7.bmp)\n"},
        BadSetCase{"AGridWithAStep41",
                   [](BatchTest& fx) {
                       // Steps run from 0 to 40, so the grid is 11 x 41 = 451 files and y41 lies
                       // one past the last step of group 10.
                       fixtures::writeGridSet(fx.set("bad"));
                       fixtures::writeBmp(fixtures::solidFrame(0),
                                          fx.set("bad") + "/ship_p10_y41.bmp");
                   },
                   1,
                   "tessarine-assemble: bad: holds 452 files matching *.bmp, not 451; "
                   "ship_p0_y0.bmp to ship_p10_y40.bmp as 11 groups of 41 steps: "
                   "ship_p10_y41.bmp is outside them\n"},
        BadSetCase{"AFrameThatIsNoPicture",
                   [](BatchTest& fx) {
                       // Replacing frame 7 keeps the count at 451, so the set gets past the check
                       // of its listing and fails on loading the frame.
                       writeSet(fx.set("bad"), 1);
                       fixtures::writeBytes(fx.set("bad") + "/frame007.bmp", "not a picture");
                   },
                   1, "tessarine-assemble: bad: frame 7 ("},
        BadSetCase{"AnOutputThatIsAFolder",
                   [](BatchTest& fx) {
                       // The frames are all good; a folder stands where the flat sheet should go,
                       // so the failure is one of output. That gives status 3, where a set refused
                       // for its frames gives 1.
                       writeSet(fx.set("bad"), 1);
                       QDir().mkpath(fx.flatOf("bad"));
                   },
                   3, "tessarine-assemble: bad: "}),
    [](const auto& p) { return std::string(p.param.label); });

// A set's frame links that lead nowhere or round a loop are named, each once
// and within ROOT, just before the set's own report, or alone when the set
// is assembled; the status and the summary stay as they were, and a hidden
// link stays unnamed.
TEST_F(BatchTest, FrameLinksThatCannotBeFollowedAreNamedBeforeTheirSet) {
#ifdef _WIN32
    GTEST_SKIP() << batch::linksOnly;
#endif
    addGoodSets({"a-full"});
    // A relative link target is resolved from the link's own folder, where there is no gone.bmp.
    // The link matches *.bmp but is left out of the count, so a-full keeps its 451 frames and is
    // assembled.
    ASSERT_TRUE(QFile::link("gone.bmp", set("a-full") + "/zzz.bmp"));
    ASSERT_TRUE(QFile::link("gone.bmp", set("a-full") + "/.ghost.bmp"));
    writeSet(set("b-short"), 2);
    // The two frames are removed first because a link cannot be made under a name that is taken.
    // That leaves 449 files, the number reported below.
    for (const char* name : {"frame003.bmp", "frame200.bmp"})
        ASSERT_TRUE(QFile::remove(set("b-short") + '/' + name));
    ASSERT_TRUE(QFile::link("gone.bmp", set("b-short") + "/frame003.bmp"));
    // A link to itself, so following it ends in ELOOP, where the links to gone.bmp end in ENOENT.
    // The two get different wording.
    ASSERT_TRUE(QFile::link("frame200.bmp", set("b-short") + "/frame200.bmp"));
    addGoodSets({"c-good"});
    const Result r = runCommand({"--batch", "--jobs", "3", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    // The reason is asked of the system for its error number, so the expected text follows the
    // wording of the platform the test runs on.
    const QString nowhere =
        ": a link that leads nowhere: " + PlatformError::systemReason(ENOENT) + ", left out\n";
    // The whole text is compared, so this also fixes the order: a-full's link first though that
    // set succeeds, then b-short's two links, then b-short's own report. The hidden .ghost.bmp
    // would show up here if it were named.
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

// Every set folder is attempted whatever its name's bytes, and a name is shown
// escaped, so it can neither be skipped nor forge a line of the report. (A set
// whose own name is not valid UTF-8 is a row of the save faults' table.)
struct NameCase {
    const char* label;
    std::function<void(BatchTest&)> make;  // adds the set beside the good one
    // The complete error output, newline included, as it is compared for equality and not as a
    // prefix.
    QString errLine;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class SetNameTest : public BatchTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SetNameTest, IsReportedAsFailedAndShownEscaped) {
#ifdef _WIN32
    GTEST_SKIP() << "names that hold a newline or bytes that are no UTF-8 are POSIX's alone: "
                    "Windows' names are UTF-16, without control characters";
#endif
    addGoodSets({"good"});
    GetParam().make(*this);
    // The report must be the same with one process as with two. The second pass finds the sheets
    // of the first in OUTDIR and writes them anew.
    for (const QString jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs.toStdString());
        const Result r = runCommand({"--batch", "--jobs", jobs, root, outDir});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, GetParam().errLine);
        EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
        // Just the good set's sheets: the failed set has left no file under its own name or under
        // an escaped form of it.
        EXPECT_EQ(QDir(outDir).entryList(QDir::Files),
                  (QStringList{"good-flat.bmp", "good-tilt.bmp"}));
    }
    expectAssembledLikeSingle("good");
}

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
                     // The byte 0xFF cannot occur in valid UTF-8, and a QString has no way to
                     // carry it as a file name. So the frame is written under a plain name and
                     // then renamed through the C call with raw bytes.
                     fixtures::writeBmp(fixtures::solidFrame(0), odd + "/made.bmp");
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
    void (*die)();
    QString reason;
};
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.label; }

class SetProcessDeathTest : public BatchTest, public ::testing::WithParamInterface<DeathCase> {
public:
    // Sets are counted from 0 in name order, so index 2 is s2, the set named in the expected
    // error.
    static constexpr qsizetype victim = 2;
    // Static because the lambda handed to the pool captures nothing and so has no fixture or
    // parameter to read it from.
    static void (*die)();
};
[[maybe_unused]] void (*SetProcessDeathTest::die)() = nullptr;

TEST_P(SetProcessDeathTest, FailsExactlyItsOwnSet) {
#ifdef _WIN32
    GTEST_SKIP() << batch::forkedWorkerOnly;
#else
    const QStringList names{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
    addGoodSets(names);
    // Must be set before the batch starts: a forked process works on a copy of this process's
    // memory, taken at the fork.
    die = GetParam().die;
    const auto dieAtVictim = [](qsizetype set) {
        if (set == victim) die();
    };
    const Result r = batch::runBatch(2, root, outDir, batch::poolWith({}, dieAtVictim));
    // Status 4 tells a process that died from a set refused for its frames, which gives 1. With
    // two processes and eight sets, the five sets after s2 are still assembled although one
    // process is gone.
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "tessarine-assemble: s2: " + GetParam().reason + "\n");
    EXPECT_EQ(r.out, "8 sets: 7 assembled, 1 failed\n");
    // The process dies before it starts on the set, so neither sheet can have been written.
    EXPECT_FALSE(QFileInfo::exists(flatOf("s2")));
    EXPECT_FALSE(QFileInfo::exists(tiltOf("s2")));
    for (const QString& name : names) {
        if (name != "s2") expectAssembledLikeSingle(name);
    }
#endif
}

#ifdef _WIN32
// The rows listed, each skipped.
const std::vector<DeathCase> deathCases = {{"KilledBySigkill", nullptr, {}},
                                           {"EndedWithoutReporting", nullptr, {}}};
#else
// SIGKILL cannot be caught, so that process has no chance to report. _exit ends the other at once,
// without running exit handlers or flushing the output buffers copied from the test program; its 5
// comes back in the reason.
const std::vector<DeathCase> deathCases = {
    {"KilledBySigkill", [] { ::kill(::getpid(), SIGKILL); },
     "the process assembling it was killed by signal 9 (Killed)"},
    {"EndedWithoutReporting", [] { ::_exit(5); },
     "the process assembling it ended with status 5 before reporting"}};
#endif

INSTANTIATE_TEST_SUITE_P(Cases, SetProcessDeathTest, ::testing::ValuesIn(deathCases),
                         [](const auto& p) { return std::string(p.param.label); });

// The same ten sets are assembled by one process and then by six, and both the files and the
// reports are compared. The two bad sets sort among the good ones, so failures fall in the middle
// of the work and not at its end.
TEST_F(BatchTest, OneWorkerAndManyWriteTheSameBytesAndTheSameReport) {
    QStringList names;
    for (int i = 0; i < 8; ++i) names << QStringLiteral("ship%1").arg(i);
    addGoodSets(names);
    writeSet(set("ship3b"), 3, 100);
    ASSERT_TRUE(QDir().mkpath(set("ship6b")));
    // The only file in ship6b, so this set fails as ship3b does with its 100 frames.
    fixtures::writeBytes(set("ship6b") + "/frame000.bmp", "BM");

    const Result one = runCommand({"--batch", "--jobs", "1", root, outDir});
    QMap<QString, QByteArray> first;
    for (const QString& f : QDir(outDir).entryList(QDir::Files)) {
        first[f] = readBytes(outDir + '/' + f);
        // Emptying OUTDIR makes the second listing show only what the second run wrote; otherwise
        // a sheet it missed would be hidden by the first run's copy. The loop walks a list already
        // read, so removing files does not disturb it.
        QFile::remove(outDir + '/' + f);
    }
    const Result many = runCommand({"--batch", "--jobs", "6", root, outDir});
    QMap<QString, QByteArray> second;
    for (const QString& f : QDir(outDir).entryList(QDir::Files))
        second[f] = readBytes(outDir + '/' + f);

    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(many.exitCode, 1);
    // Eight good sets with two sheets each. The count also keeps the comparison below from holding
    // for two empty maps.
    EXPECT_EQ(first.size(), 16);
    EXPECT_TRUE(first == second);
    // Failures come in set order, whichever worker finished first.
    EXPECT_EQ(one.err, many.err);
    // ship3b sorts before ship6b, so its line has to come first.
    EXPECT_TRUE(one.err.startsWith("tessarine-assemble: ship3b: ")) << one.err.toStdString();
    EXPECT_EQ(one.out, "10 sets: 8 assembled, 2 failed\n");
    EXPECT_EQ(many.out, one.out);
    for (const QString& name : names) expectAssembledLikeSingle(name);
}

}  // namespace
