// SPDX-License-Identifier: MIT
// tessarine-assemble --check and --list: a folder read and reported on,
// nothing written, run as the built program.
#include <gtest/gtest.h>

#include <cerrno>

#include <vector>

#include "assemble_cli_fixture.h"
#include "platform/platform_error.h"
#include "sheet/sheet_layout.h"

namespace {

using single::AssembleCliTest;
using single::ExitCase;
using single::Result;
using single::usageHint;

// Each mode's exit status and what it says.
const std::vector<ExitCase> cases = {
    {"CheckGoodSet", {"--check", "good"}, 0, {"good: would assemble\n"}, {}},
    {"CheckWrongCount",
     {"--check", "short"},
     1,
     {"short: holds 450 files matching *.bmp, not 451"
      "; frame000.bmp to frame449.bmp: none missing between them, but 1 too few at an end\n",
      "short: would not assemble\n"},
     {}},
    {"CheckNamesTheMissingFrameOfAGrid",
     {"--check", "pitch-yaw"},
     1,
     {"pitch-yaw: holds 450 files matching *.bmp, not 451; ship_p0_y0.bmp to ship_p10_y40.bmp "
      "as 11 groups of 41 steps: ship_p3_y7.bmp is missing\npitch-yaw: would not assemble\n"},
     {}},
    {"CheckBadFrames", {"--check", "bad"}, 1, {"bad: would not assemble\n"}, {}},
    {"ListFullSet",
     {"--list", "good"},
     0,
     {"0\tframe000.bmp\ttilt\t0\t0\n1\tframe001.bmp\ttilt\t36\t0\n",
      "\n10\tframe010.bmp\ttilt\t0\t36\n",
      "\n40\tframe040.bmp\tskipped\n41\tframe041.bmp\ttilt\t0\t144\n",
      "\n204\tframe204.bmp\tskipped\n205\tframe205.bmp\tflat\t0\t0\n",
      "\n244\tframe244.bmp\tflat\t324\t108\n245\tframe245.bmp\tskipped\n246\tframe246."
      "bmp\ttilt\t0\t720\n",
      "\n449\tframe449.bmp\ttilt\t324\t1404\n450\tframe450.bmp\tskipped\n"},
     {}},
    {"ListShortSet",
     {"--list", "short"},
     1,
     {"\n449\tframe449.bmp\ttilt\t324\t1404\n"},
     {"tessarine-assemble: short: holds 450 files matching *.bmp, not 451"
      "; frame000.bmp to frame449.bmp: none missing between them, but 1 too few at an end\n"}},
    {"ListNamesShownEscaped",
     {"--list", "odd-names"},
     1,
     {"0\ta\\tb.bmp\ttilt\t0\t0\n1\tc\\nd.bmp\ttilt\t36\t0\n2\te\\\\f.bmp\ttilt\t72\t0\n"},
     {"tessarine-assemble: odd-names: holds 3 files matching *.bmp, not 451\n"}},
    {"ListTwoFolders", {"--list", "good", "short"}, 2, {}, {"--list takes one FOLDER", usageHint}},
    {"ListAndCheck",
     {"--list", "--check", "good"},
     2,
     {},
     {"--check and --list do not go together"}},
    {"CropDoesNotGoWithCheck",
     {"--check", "--crop", "large"},
     2,
     {},
     {"tessarine-assemble: --crop does not go with --check\n", usageHint}},
    {"ScaleDoesNotGoWithList",
     {"--list", "--scale", "twice"},
     2,
     {},
     {"tessarine-assemble: --scale does not go with --list\n", usageHint}},
    {"CheckToAFullDisk",
     {"--check", "good"},
     1,
     {},
     {"write error: No space left on device\n"},
     true},
    {"ListToAFullDisk",
     {"--list", "good"},
     1,
     {},
     {"write error: No space left on device\n"},
     true},
    {"CheckTwoFolders", {"--check", "good", "short"}, 2, {}, {usageHint}},
};

// Adds nothing to the shared fixture but the parameter, so each row of cases runs as a test of its
// own and a failing row does not stop the others.
class CheckAndListExitTest : public AssembleCliTest,
                             public ::testing::WithParamInterface<ExitCase> {};

// The body holds no checks itself: expectExit judges the row, so a new mode or message needs a new
// row in cases and no new code here.
TEST_P(CheckAndListExitTest, ExitsWithItsStatusAndSaysWhy) { expectExit(GetParam()); }

// The row's name becomes the end of the test's name. GoogleTest wants these unique within the
// suite and made of letters, digits and underscores, so a row cannot be named "--check good".
INSTANTIATE_TEST_SUITE_P(Cases, CheckAndListExitTest, ::testing::ValuesIn(cases),
                         [](const auto& param) { return std::string(param.param.name); });

// --check of a set of frames of another size than a cell, with and without
// --scale.
const std::vector<ExitCase> scaleCases = {
    {"CheckOfASetAtAnotherSize",
     {"--check", "twice"},
     1,
     {"twice: its drawn frames are all 72x72 pixels, not 36x36 (--scale shrinks a whole "
      "multiple of 36x36 to 36x36; --crop keeps only the top-left 36x36): frame000.bmp, ",
      " and 430 more\ntwice: would not assemble\n"},
     {}},
    {"CheckWithScaleJudgesTheFramesAsDrawn",
     {"--check", "--scale", "twice"},
     0,
     {"twice: would assemble\n"},
     {}},
    {"CheckWithScaleNamesFramesOfOtherSizes",
     {"--check", "--scale", "twice-mixed"},
     1,
     {"frame 7 (twice-mixed/frame007.bmp): is 108x108 pixels, not 72x72 as the other frames "
      "are\nframe 300 (twice-mixed/frame300.bmp): is 72x36 pixels, not square\n"
      "twice-mixed: would not assemble\n"},
     {}},
};

// A suite apart from CheckAndListExitTest because its rows run on AssembleCliScaleTest. A row that
// needs that fixture belongs in scaleCases, not in cases.
class CheckScaleExitTest : public single::AssembleCliScaleTest,
                           public ::testing::WithParamInterface<ExitCase> {};

TEST_P(CheckScaleExitTest, ExitsWithItsStatusAndSaysWhy) { expectExit(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, CheckScaleExitTest, ::testing::ValuesIn(scaleCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Five frames of the set are bad, and one run must report them all in frame order, not stop at the
// first. Two are matched by their start alone, three by the whole line with the size found.
TEST_F(AssembleCliTest, CheckListsEveryBadFrameWithItsFileAndReason) {
    const Result r = run({QStringLiteral("--check"), QStringLiteral("bad")});
    EXPECT_EQ(r.exitCode, 1);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Five frames and the closing verdict make six. The empty piece after the last newline is
    // dropped by the split. This has to be an ASSERT, since the lines are indexed up to 5 below.
    ASSERT_EQ(lines.size(), 6) << r.out.toStdString();
    // For frames whose reason is not spelled out here: the line must begin with the frame and its
    // file, and something must follow. The length check catches a line that ends right after the
    // colon and space.
    const auto expectProblem = [](const QString& line, const QString& start) {
        EXPECT_TRUE(line.startsWith(start)) << line.toStdString();
        EXPECT_GT(line.size(), start.size()) << "no reason in " << line.toStdString();
    };
    expectProblem(lines[0], fixtures::nativePaths(QStringLiteral("frame 7 (bad/frame007.bmp): ")));
    // Each dimension is checked on its own.
    EXPECT_EQ(lines[1], fixtures::nativePaths(QStringLiteral(
                            "frame 100 (bad/frame100.bmp): is 36x40 pixels, not 36x36")));
    expectProblem(lines[2],
                  fixtures::nativePaths(QStringLiteral("frame 205 (bad/frame205.bmp): ")));
    // Frame 100 has the right width and the wrong height, this one the reverse, so a check that
    // looked at one side only would miss one of the two.
    EXPECT_EQ(lines[3], fixtures::nativePaths(QStringLiteral(
                            "frame 300 (bad/frame300.bmp): is 40x36 pixels, not 36x36")));
    // Both sides are wrong here, and that still gives one line, not one for each side.
    EXPECT_EQ(lines[4], fixtures::nativePaths(QStringLiteral(
                            "frame 449 (bad/frame449.bmp): is 40x40 pixels, not 36x36")));
    EXPECT_EQ(lines[5], QStringLiteral("bad: would not assemble"));
    // The problems found are the result of --check and go to standard output, so standard error
    // stays empty even though the status is 1.
    EXPECT_EQ(r.err, QString());
}

// Every entry, the extras past the set too, in the order Draw takes them; the
// count is said after the last line.
TEST_F(AssembleCliTest, ListShowsEveryEntryInNumericOrder) {
    // The folder holds f0.bmp to f452.bmp, two more than a set. That makes the status 1, yet the
    // listing must still be complete.
    const Result r = run({QStringLiteral("--list"), QStringLiteral("numbered")});
    EXPECT_EQ(r.exitCode, 1);
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    // Empty pieces are kept in this split, so 453 entries give 454 pieces: 451 frames, 2 extras
    // and the empty one after the last newline. That last piece, checked next, shows that the
    // final line is ended too.
    ASSERT_EQ(lines.size(), frameCount + 3) << r.out.toStdString();
    EXPECT_EQ(lines.last(), QString());
    for (int i = 0; i < frameCount + 2; ++i) {
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        // A skipped or extra entry has three fields, a drawn one five: index, name, sheet, x and
        // y. Fewer than three would make the accesses below run past the end.
        ASSERT_GE(fields.size(), 3) << lines[i].toStdString();
        EXPECT_EQ(fields[0], QString::number(i));
        // The numbers in the names have no leading zeros, so plain text order would put f10.bmp
        // before f2.bmp and fail here at index 2.
        EXPECT_EQ(fields[1], QStringLiteral("f%1.bmp").arg(i));
        // The expected place comes from the layout function itself, so this test checks that the
        // listing agrees with it for every index; the ListFullSet row pins some places as fixed
        // numbers. Without a place the index decides: 40 is below 451 and reads "skipped", while
        // 451 and 452 read "extra".
        const auto place = PlaceFrame(i);
        const QString where = place ? QStringLiteral("%1\t%2\t%3")
                                          .arg(place->sheet == Sheet::Flat ? "flat" : "tilt")
                                          .arg(place->x)
                                          .arg(place->y)
                                    : QString::fromLatin1(i < frameCount ? "skipped" : "extra");
        // Joining all that is left after the name makes a surplus field fail as well as a wrong
        // one.
        EXPECT_EQ(fields.mid(2).join(QLatin1Char('\t')), where) << lines[i].toStdString();
    }
    EXPECT_EQ(r.err, QStringLiteral("tessarine-assemble: numbered: holds 453 files matching "
                                    "*.bmp, not 451; f0.bmp to f452.bmp: none missing between "
                                    "them, but 2 too many at the ends\n"));
}

// Each frame link that leads nowhere or round a loop is named once, before
// anything else the mode says, in every mode; the status and the count stay
// as they were, and a hidden one stays unnamed.
struct PassedOverCase {
    const char* name;
    QStringList args;
    int exitCode;
    bool twoLinks;          // links' frame003.bmp and frame200.bmp, else full-and-link's zzz.bmp
    // Empty means that nothing may follow the named links; otherwise exactly one line must follow,
    // and it must start with this.
    QString afterOnStderr;  // what standard error holds after them, starting so
    QString stdoutHas;      // what standard output holds, or nothing
};
// GoogleTest finds this by the argument's type and uses it to show the parameter; without it a
// failure would print the struct's raw bytes.
void PrintTo(const PassedOverCase& c, std::ostream* os) { *os << c.name; }

class AssembleCliPassedOverTest : public AssembleCliTest,
                                  public ::testing::WithParamInterface<PassedOverCase> {};

TEST_P(AssembleCliPassedOverTest, NamesEachLinkThatCannotBeFollowedOnce) {
    const PassedOverCase& c = GetParam();
    // posixOnly looks at the arguments and gives the reason to skip, or null when the case can run
    // here.
    if (const char* why = posixOnly(c.args)) GTEST_SKIP() << why;
    const Result r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    // The reason is asked of PlatformError rather than written out, so the test does not depend on
    // the system's wording of the error.
    const QString nowhere = QStringLiteral(": a link that leads nowhere: ") +
                            PlatformError::systemReason(ENOENT) + QStringLiteral(", left out\n");
    const QString named =
        c.twoLinks ? QStringLiteral("tessarine-assemble: frame003.bmp") + nowhere +
                         QStringLiteral(
                             "tessarine-assemble: frame200.bmp: a link that cannot be "
                             "followed: ") +
                         PlatformError::systemReason(ELOOP) + QStringLiteral(", left out\n")
                   : QStringLiteral("tessarine-assemble: zzz.bmp") + nowhere;
    // What follows is cut off by the length of named, which makes sense only if the output really
    // starts with it, hence ASSERT.
    ASSERT_TRUE(r.err.startsWith(named)) << r.err.toStdString();
    const QString after = r.err.mid(named.size());
    // The empty case needs its own test, because every string starts with an empty one and stray
    // output would pass.
    EXPECT_TRUE(c.afterOnStderr.isEmpty() ? after.isEmpty() : after.startsWith(c.afterOnStderr))
        << after.toStdString();
    // Together with the start checked above, this bounds the whole of standard error: a link named
    // a second time would add a newline and fail.
    EXPECT_EQ(after.count(QLatin1Char('\n')), c.afterOnStderr.isEmpty() ? 0 : 1)
        << after.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("ghost")));
    // An empty stdoutHas demands silence; contains() with an empty string would accept anything.
    if (c.stdoutHas.isEmpty()) {
        EXPECT_EQ(r.out, QString());
    } else {
        EXPECT_TRUE(r.out.contains(c.stdoutHas)) << r.out.toStdString();
    }
}

// A full set of 451 less the two links left out, frame003.bmp and frame200.bmp. The text is shared
// because --check says it on standard output and the other two modes on standard error.
const QString holds449 = QStringLiteral("holds 449 files matching *.bmp, not 451");

// In the List row the index counts the entries kept, not the number in the name: with two links
// before it left out, frame450.bmp stands at 450 - 2 = 448. In full-and-link the link zzz.bmp is
// not counted, so the set is still full and the status is 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, AssembleCliPassedOverTest,
    ::testing::Values(PassedOverCase{"Assemble",
                                     {"links", "OUT/flat.bmp", "OUT/tilt.bmp"},
                                     1,
                                     true,
                                     "tessarine-assemble: links: " + holds449,
                                     {}},
                      PassedOverCase{
                          "Check", {"--check", "links"}, 1, true, {}, "links: " + holds449},
                      PassedOverCase{"List",
                                     {"--list", "links"},
                                     1,
                                     true,
                                     "tessarine-assemble: links: " + holds449,
                                     "448\tframe450.bmp\t"},
                      PassedOverCase{"AssemblesBesideALink",
                                     {"full-and-link", "OUT/flat.bmp", "OUT/tilt.bmp"},
                                     0,
                                     false,
                                     {},
                                     {}},
                      PassedOverCase{"ChecksBesideALink",
                                     {"--check", "full-and-link"},
                                     0,
                                     false,
                                     {},
                                     "full-and-link: would assemble\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
