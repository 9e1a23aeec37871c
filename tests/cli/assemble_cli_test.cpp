// SPDX-License-Identifier: MIT
// Runs the built tessarine-assemble on real folders, as a script would.
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <tuple>
#include <vector>

#include "platform/file_list.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sample/sample_ship.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"
#include "support/bmp_bytes.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

using Result = runs::Run;

// Runs the built command-line program on folders of generated frame files and checks its exit
// status, its standard output and error, and the files it leaves. A suite's setup writes the input
// sets under one temporary root, which its tests share, and the setup of a test then adds an
// output folder there named after that test. Table rows go through expectExit, which calls run to
// fill in the placeholders and start the program, then compares the text and the folder's entries
// with the row. The other tests call run themselves and look at pixels, bytes or listing lines.
// The shared sets are inputs, so a test that needs output among frames writes a set of its own.
struct ExitCase;

class AssembleCliTest : public ::testing::Test {
protected:
    // The frame sets are made once; every test writes into a folder of its own.
    static void SetUpTestSuite() {
        // A suite that inherits this setup calls it again and so gets a fresh root; the sets are
        // shared among the tests of one suite, not between suites.
        root_ = std::make_unique<QTemporaryDir>();
        // A fatal assertion returns from this function at once, so no set is written under a root
        // that could not be made.
        ASSERT_TRUE(root_->isValid());
        const QString r = root_->path() + QLatin1Char('/');
        fixtures::writeFrameSet(r + QStringLiteral("good"));
        fixtures::writeFrameSet(r + QStringLiteral("-ship"));
        // Count 450 writes frame000.bmp to frame449.bmp: the numbering has no hole, and the
        // missing file is at an end. The set "gap" has the same count with the hole inside, so the
        // two call for different messages.
        fixtures::writeFrameSet(r + QStringLiteral("short"), 450);
        fixtures::writeFrameSet(r + QStringLiteral("gap"));
        ASSERT_TRUE(QFile::remove(r + QStringLiteral("gap/frame200.bmp")));
        // Named by pitch and yaw, as renderer scripts write them, with one frame gone.
        fixtures::writeGridSet(r + QStringLiteral("pitch-yaw"));
        // With 11 groups of 41 steps this is entry 3 * 41 + 7 = 130, well inside the grid, so the
        // program has to work out both numbers of the name to report it.
        ASSERT_TRUE(QFile::remove(r + QStringLiteral("pitch-yaw/ship_p3_y7.bmp")));
        fixtures::writeFrameSet(r + QStringLiteral("broken"));
        // Replaces a frame that is drawn (300 = 7 * 41 + 13, not a skipped step 40), so the count
        // of 451 still holds and the failure comes from reading the picture.
        fixtures::writeBytes(r + QStringLiteral("broken/frame300.bmp"), QByteArray("garbage"));
        // Two frames larger than a cell: refused, unless cropped as the window crops them.
        fixtures::writeFrameSet(r + QStringLiteral("large"), 451, [](int i) {
            // One square and one oblong frame: without options both are merely not 36x36, but
            // under --scale the first is refused as no whole multiple and the second as not
            // square.
            if (i == 7) return fixtures::solidFrame(i, 40, 40);
            if (i == 300) return fixtures::solidFrame(i, 40, 36);
            return fixtures::solidFrame(i);
        });

        // Several faults at once; the skipped frame 40 is never looked at.
        const QString bad = r + QStringLiteral("bad");
        // Frame 100 is wrong in height alone, 300 in width alone and 449 in both, so a check that
        // looked at one dimension would miss one of them.
        fixtures::writeFrameSet(bad, 451, [](int i) {
            switch (i) {
                case 100:
                    return fixtures::solidFrame(i, 36, 40);
                case 300:
                    return fixtures::solidFrame(i, 40, 36);
                case 449:
                    return fixtures::solidFrame(i, 40, 40);
                default:
                    return fixtures::solidFrame(i);
            }
        });
        // The folder and its valid frames must exist first: these writes replace three of them
        // with data that cannot be read in full.
        fixtures::writeBytes(bad + QStringLiteral("/frame007.bmp"), QByteArray("no picture"));
        // Keeps a true beginning and cuts the pixels short, unlike frame 7, whose very first bytes
        // are no picture. The old bytes are read into memory before the same path is written.
        fixtures::writeBytes(bad + QStringLiteral("/frame205.bmp"),
                             fixtures::readBytes(bad + QStringLiteral("/frame205.bmp")).left(200));
        // Index 40 is the last step of the first group of 41, which gets no place on a sheet, so
        // this damage must not show up in the report.
        fixtures::writeBytes(bad + QStringLiteral("/frame040.bmp"), QByteArray("no picture"));

        // 453 frames named by their unpadded index: the order is numeric, not by characters.
        ASSERT_TRUE(QDir().mkpath(r + QStringLiteral("numbered")));
        // The picture index wraps so that solidFrame stays within the set: 451 takes picture 0 and
        // 452 takes picture 1. By characters f10.bmp would come before f2.bmp.
        for (int i = 0; i < frameCount + 2; ++i) {
            fixtures::writeBmp(fixtures::solidFrame(i % frameCount),
                               r + QStringLiteral("numbered/f%1.bmp").arg(i));
        }

        // Names that would break a line of a report, or its fields, unless shown escaped.
        ASSERT_TRUE(QDir().mkpath(r + QStringLiteral("odd-names")));
        // The backslash is there because it is the escape character itself and has to be doubled
        // in the output. The content "x" is no picture, which does not matter to the one row that
        // uses this folder, as it lists names.
        for (const char* name : {"a\tb.bmp", "c\nd.bmp", "e\\f.bmp"}) {
            fixtures::writeBytes(r + QStringLiteral("odd-names/") + QLatin1String(name), "x");
        }

        // Serves the pixel comparisons, and is the source from which the scale suite renders its
        // enlarged set.
        SampleShip::writeSet(r + QStringLiteral("ship"));
        // Frames whose links lead nowhere or round a loop, and a hidden one that
        // leads nowhere; and a full set beside a link that leads nowhere.
        fixtures::writeFrameSet(r + QStringLiteral("links"));
        // The two files have to go before the links are made, because a link cannot be created
        // under a name that exists. That leaves 449 regular frames.
        for (const char* name : {"frame003.bmp", "frame200.bmp"})
            ASSERT_TRUE(QFile::remove(r + QStringLiteral("links/") + QLatin1String(name)));
        // No gone.bmp is ever written, so following this link fails with ENOENT.
        ASSERT_TRUE(
            QFile::link(QStringLiteral("gone.bmp"), r + QStringLiteral("links/frame003.bmp")));
        // A link to its own name, so following it fails with ELOOP rather than ENOENT.
        ASSERT_TRUE(
            QFile::link(QStringLiteral("frame200.bmp"), r + QStringLiteral("links/frame200.bmp")));
        // The leading dot hides this one, so it should be neither counted nor named in a message.
        ASSERT_TRUE(
            QFile::link(QStringLiteral("gone.bmp"), r + QStringLiteral("links/.ghost.bmp")));
        // All 451 frames are present here, so the broken link beside them must not change the
        // count or stop the sheets from being made.
        fixtures::writeFrameSet(r + QStringLiteral("full-and-link"));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("gone.bmp"), r + QStringLiteral("full-and-link/zzz.bmp")));
        // The target has to exist for the alias to lead to a real file; the links made for each
        // test cover targets that are not there yet.
        fixtures::writeBytes(r + QStringLiteral("existing.bmp"), QByteArray("existing"));
        ASSERT_TRUE(QFile::link(QStringLiteral("existing.bmp"), r + QStringLiteral("alias.bmp")));
    }
    // Destroying the QTemporaryDir deletes the root with what the tests wrote into it. After this,
    // root() has nothing to point to until another suite's setup runs.
    static void TearDownTestSuite() { root_.reset(); }

    // Gives the test an empty output folder and two symbolic links that lead to it, before the
    // test body runs.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test names are unique within a suite and the root is new for each suite, so two tests do
        // not meet in one folder.
        outName_ = QStringLiteral("out-%1").arg(QString::fromLatin1(info->name()));
        // Names of parameterised tests hold a slash: "ExitsWithItsStatusAndSaysWhy/Help" becomes
        // "out-ExitsWithItsStatusAndSaysWhy-Help". Left in, the slash would make a nested folder
        // instead of one entry in the root.
        outName_.replace(QLatin1Char('/'), QLatin1Char('-'));
        ASSERT_TRUE(QDir(root()).mkpath(outName_));
        // Other ways to reach it: a linked folder, and a link to a file not there yet.
        ASSERT_TRUE(QFile::link(outName_, inRoot(outName_ + QStringLiteral("-alias"))));
        ASSERT_TRUE(QFile::link(outName_ + QStringLiteral("/target.bmp"),
                                inRoot(outName_ + QStringLiteral("-dangling.bmp"))));
    }

    // Needs a live root_, so it may be called from the end of the base setup's first line until
    // TearDownTestSuite.
    static QString root() { return root_->path(); }
    // Runs the case's arguments and checks its exit status, its words and
    // that only a success writes, and then both sheets.
    void expectExit(const ExitCase& c) const;
    // The test's own output folder, relative to root() where the program runs.
    const QString& out() const { return outName_; }
    QString inRoot(const QString& relative) const { return root() + QLatin1Char('/') + relative; }
    // Hidden and System are asked for so that a dot file or a broken link left by the program
    // shows up too. QDir sorts by name without regard to case unless told otherwise.
    QStringList outEntries() const {
        return QDir(inRoot(out()))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Runs the program in root(); OUT and ROOT in an argument stand for the output
    // folder and the absolute root.
    Result run(QStringList args, bool stdoutToAFullDisk = false) const {
        // The list is taken by value, so the placeholders are filled in on a copy and the row
        // stays as written. They are replaced wherever they occur: "OUT-alias/x.bmp" leads through
        // this test's linked folder.
        for (QString& a : args) {
            // OUT goes before ROOT: the temporary root's path is inserted last, so letters in it
            // that happened to spell OUT would not be replaced as well.
            a.replace(QStringLiteral("OUT"), out());
            a.replace(QStringLiteral("ROOT"), root());
        }
        // Started in the root, the program sees short relative names such as "good", and the
        // messages that the rows expect can quote them. Writing to /dev/full fails with "No space
        // left on device", which tests the reporting of write errors.
        const Result r = runs::runProgram(
            args, {.workingFolder = root(),
                   .outFile = stdoutToAFullDisk ? QStringLiteral("/dev/full") : QString()});
        // A non-fatal check, as the fatal kind cannot be used in a function that returns a value;
        // the caller still gets the result to examine.
        EXPECT_FALSE(r.crashed) << "signal " << r.signal;
        return r;
    }

private:
    // One pointer serves the derived suites too. That works because googletest runs suites one
    // after another and tears one down before it sets up the next.
    static std::unique_ptr<QTemporaryDir> root_;
    QString outName_;
};

std::unique_ptr<QTemporaryDir> AssembleCliTest::root_;

// A row of the tables below. The strings in the two lists are looked for separately, anywhere in
// the text, so their order is not checked; text whose order matters has to stand in one string.
// OUT may be used in them as in the arguments.
struct ExitCase {
    // Becomes part of the test's name, so it must be unique within its table and made of letters
    // and digits.
    const char* name;
    QStringList args;
    // In these tables 0 is success, 1 a set that would not assemble, 2 a command line that is
    // refused and 3 a sheet that could not be written. When standard output fails, --help and
    // --version end with 2, --check and --list with 1.
    int exitCode;
    QStringList stdoutHas;  // nothing here: standard output must be empty
    QStringList stderrHas;  // nothing here: standard error must be empty
    bool stdoutToAFullDisk = false;
};

// Googletest finds this by the type's namespace and prints the row's name when a test fails,
// instead of the raw bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// Has to stand above the tables: objects in one file are initialised in the order of their
// definitions, and the rows copy this string.
const QString usageHint = QStringLiteral("Try 'tessarine-assemble --help' for more information.");

// In the --list rows the fields are index, name, sheet, x and y. Sheets are ten cells of 36 pixels
// wide and index 41k + 40 is skipped. Before index 246 come 6 skipped and 40 flat frames, so 200
// tilt frames fill 20 rows and it lands at x 0, y 720. Index 449 is the last of 400 tilt frames:
// column 9, row 39, so 324 and 1404.
const std::vector<ExitCase> exitCases = {
    {"Assembles", {"good", "OUT/flat.bmp", "OUT/tilt.bmp"}, 0, {}, {}},
    {"DashFolderAfterDoubleDash", {"--", "-ship", "OUT/flat.bmp", "OUT/tilt.bmp"}, 0, {}, {}},
    {"OptionAfterDoubleDashIsAName",
     {"--", "--check", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: --check: no such folder"}},
    {"CheckGoodSet", {"--check", "good"}, 0, {"good: would assemble\n"}, {}},
    {"CheckWrongCount",
     {"--check", "short"},
     1,
     {"short: holds 450 files matching *.bmp, not 451"
      "; frame000.bmp to frame449.bmp: none missing between them, but 1 too few at an end\n",
      "short: would not assemble\n"},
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
    {"WrongCount",
     {"short", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: short: holds 450 files matching *.bmp, not 451"
      "; frame000.bmp to frame449.bmp: none missing between them, but 1 too few at an end\n"}},
    {"WrongCountNamesTheMissingFrame",
     {"gap", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: gap: holds 450 files matching *.bmp, not 451; frame000.bmp to "
      "frame450.bmp: 200 is missing\n"}},
    {"WrongCountNamesTheMissingFrameOfAGrid",
     {"pitch-yaw", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: pitch-yaw: holds 450 files matching *.bmp, not 451; ship_p0_y0.bmp "
      "to ship_p10_y40.bmp as 11 groups of 41 steps: ship_p3_y7.bmp is missing\n"}},
    {"CheckNamesTheMissingFrameOfAGrid",
     {"--check", "pitch-yaw"},
     1,
     {"pitch-yaw: holds 450 files matching *.bmp, not 451; ship_p0_y0.bmp to ship_p10_y40.bmp "
      "as 11 groups of 41 steps: ship_p3_y7.bmp is missing\npitch-yaw: would not assemble\n"},
     {}},
    {"FramesOfAnotherSizeAreEachNamed",
     {"large", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: frame 7 (large/frame007.bmp): is 40x40 pixels, not 36x36\n"
      "tessarine-assemble: frame 300 (large/frame300.bmp): is 40x36 pixels, not 36x36\n"}},
    {"FramesOfAnotherSizeCropped", {"--crop", "large", "OUT/flat.bmp", "OUT/tilt.bmp"}, 0, {}, {}},
    {"CropDoesNotGoWithCheck",
     {"--check", "--crop", "large"},
     2,
     {},
     {"tessarine-assemble: --crop does not go with --check\n", usageHint}},
    {"PngByItsName", {"good", "OUT/flat.png", "OUT/tilt.PNG"}, 0, {}, {}},
    {"BmpWithoutAnExtension", {"good", "OUT/flat", "OUT/.hidden"}, 0, {}, {}},
    {"UnknownExtensionOfFlat",
     {"good", "OUT/x.jpg", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: FLAT ends in .jpg, not .bmp or .png: OUT/x.jpg\n"}},
    {"UnknownExtensionOfTilt",
     {"good", "OUT/flat.png", "OUT/tilt.bmp.gz"},
     2,
     {},
     {"tessarine-assemble: TILT ends in .gz, not .bmp or .png: OUT/tilt.bmp.gz\n"}},
    {"FormatGoesWithBatch",
     {"--format", "png", "good", "OUT/flat.png", "OUT/tilt.png"},
     2,
     {},
     {"tessarine-assemble: --format goes with --batch; FLAT and TILT take the format of their "
      "names\n",
      usageHint}},
    {"FailingFrame",
     {"broken", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: frame 300 (broken/frame300.bmp): "}},
    {"MissingFolder",
     {"nowhere", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: nowhere: no such folder\n"}},
    {"NoArguments", {}, 2, {}, {usageHint}},
    {"TwoArguments", {"good", "OUT/flat.bmp"}, 2, {}, {usageHint}},
    {"FourArguments", {"good", "OUT/flat.bmp", "OUT/tilt.bmp", "OUT/more.bmp"}, 2, {}, {usageHint}},
    {"UnknownOption",
     {"--frobnicate", "good", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"frobnicate", usageHint}},
    {"DashFolderWithoutDoubleDash",
     {"-ship", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: unrecognized option '-ship' (a name that begins with a dash goes "
      "after '--')\n",
      usageHint}},
    {"UnrecognizedOptionAsTyped",
     {"--bogus=1", "good", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: unrecognized option '--bogus=1'\n", usageHint}},
    // One letter is a short option's name: "--V" and "--h" are neither version nor help.
    {"OneLetterLongVersion",
     {"--V"},
     2,
     {},
     {"tessarine-assemble: unrecognized option '--V'\n", usageHint}},
    {"OneLetterLongHelp",
     {"--h"},
     2,
     {},
     {"tessarine-assemble: unrecognized option '--h'\n", usageHint}},
    {"CombinedShortOptionAndItsValue",
     {"-j4", "good", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: --jobs goes with --batch\n", usageHint}},
    {"HelpToAFullDisk",
     {"--help"},
     2,
     {},
     {"tessarine-assemble: write error: No space left on device\n"},
     true},
    {"VersionToAFullDisk", {"--version"}, 2, {}, {"write error: No space left on device\n"}, true},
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
    {"SameFile", {"good", "OUT/x.bmp", "OUT/x.bmp"}, 2, {}, {"the same file"}},
    {"SameFileDotSlash", {"good", "./OUT/x.bmp", "OUT/x.bmp"}, 2, {}, {"the same file"}},
    {"SameFileDotDot", {"good", "OUT/x.bmp", "OUT/../OUT//x.bmp"}, 2, {}, {"the same file"}},
    {"SameFileAbsolute", {"good", "ROOT/OUT/x.bmp", "OUT/x.bmp"}, 2, {}, {"the same file"}},
    {"SameFileThroughALink", {"good", "existing.bmp", "alias.bmp"}, 2, {}, {"the same file"}},
    {"SameNewFileThroughALinkedFolder",
     {"good", "OUT/x.bmp", "OUT-alias/x.bmp"},
     2,
     {},
     {"the same file"}},
    {"SameFileThroughADanglingLink",
     {"good", "OUT-dangling.bmp", "OUT/target.bmp"},
     2,
     {},
     {"the same file"}},
    {"TiltFolderMissing",
     {"good", "OUT/flat.bmp", "OUT/missing/tilt.bmp"},
     3,
     {},
     {"tessarine-assemble: OUT/missing/tilt.bmp: "}},
    {"TiltIsAFolder", {"good", "OUT/flat.bmp", "OUT"}, 3, {}, {"tessarine-assemble: OUT: "}},
    {"Help", {"--help"}, 0, {"Usage: tessarine-assemble [options] FOLDER FLAT TILT\n"}, {}},
    {"Version", {"--version"}, 0, {"tessarine-assemble " TESSARINE_VERSION "\n"}, {}},
};

// Joins the fixture to the table's rows. The static setup is inherited, so this suite builds its
// own copy of the sets.
class AssembleCliExitTest : public AssembleCliTest,
                            public ::testing::WithParamInterface<ExitCase> {};

// Defined here because it needs the whole of ExitCase, which the class above knows by a forward
// declaration alone.
void AssembleCliTest::expectExit(const ExitCase& c) const {
    const Result r = run(c.args, c.stdoutToAFullDisk);
    // The checks here are non-fatal, so one run of a failing row reports its status, text and
    // files together.
    EXPECT_EQ(r.exitCode, c.exitCode) << "stderr: " << r.err.toStdString();
    const auto expectText = [&](const QString& text, const QStringList& has, const char* what) {
        // An empty list is a strict demand, not a missing one: a stray warning on a stream that
        // should be silent fails the row.
        if (has.isEmpty()) {
            EXPECT_EQ(text, QString()) << what;
        }
        // Takes a copy of the string, since OUT is replaced in it and the row itself is const.
        for (QString s : has) {
            s.replace(QStringLiteral("OUT"), out());
            EXPECT_TRUE(text.contains(s)) << what << " lacks \"" << s.toStdString() << "\":\n"
                                          << text.toStdString();
        }
    };
    expectText(r.out, c.stdoutHas, "stdout");
    expectText(r.err, c.stderrHas, "stderr");

    // Only a success writes, and then both sheets.
    QStringList written;
    // For a status other than 0 the list stays empty, so the folder must be empty as well.
    // TiltFolderMissing relies on this: FLAT could have been written, yet must not be there.
    // Dropping the four characters of "OUT/" turns "OUT/flat.bmp" into "flat.bmp". A successful
    // row must therefore not use "OUT/" for its input folder.
    for (const QString& a : c.args) {
        if (c.exitCode == 0 && a.startsWith(QStringLiteral("OUT/"))) written << a.mid(4);
    }
    // The rows give FLAT before TILT, which need not be the folder's order: "flat" and ".hidden"
    // have to change places to match the listing.
    written.sort();
    EXPECT_EQ(outEntries(), written);
}

TEST_P(AssembleCliExitTest, ExitsWithItsStatusAndSaysWhy) { expectExit(GetParam()); }

// The generated name carries the row's own name, so a single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, AssembleCliExitTest, ::testing::ValuesIn(exitCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Frames of other sizes than a cell, and --scale: sets made only for these
// tests, so that the others need not write them.
class AssembleCliScaleTest : public AssembleCliTest {
protected:
    // Hides the base class's static function of the same name, and googletest calls just this one
    // for the suites of this fixture.
    static void SetUpTestSuite() {
        // Must come first: it makes the root, and the enlarged frames below are read from its
        // "ship" folder.
        AssembleCliTest::SetUpTestSuite();
        const QString r = root() + QLatin1Char('/');
        // Rendered larger: the sample set at twice its size, each pixel a block of
        // 2x2, which --scale shrinks back to the sample's own pixels.
        const auto twice = [r](int i) {
            // The number is padded to three digits, so 7 reads ship007.bmp. The fast
            // transformation copies the nearest pixel, which at exactly twice the size gives
            // blocks of one colour; smooth scaling would blend neighbours and the averages would
            // no longer match the original.
            return QImage(r + QStringLiteral("ship/") +
                          QStringLiteral("ship%1.bmp").arg(i, 3, 10, QLatin1Char('0')))
                .scaled(2 * cellSize, 2 * cellSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        };
        fixtures::writeFrameSet(r + QStringLiteral("twice"), 451, twice);
        // One frame of another size among frames of one cell; and, for --scale,
        // frames of other sizes among frames of twice a cell.
        fixtures::writeFrameSet(r + QStringLiteral("one-large"), 451, [](int i) {
            // A single odd frame is reported on a line of its own, whereas a set that is wholly of
            // another size is summed up in one line.
            return i == 7 ? fixtures::solidFrame(i, 40, 40) : fixtures::solidFrame(i);
        });
        fixtures::writeFrameSet(r + QStringLiteral("twice-mixed"), 451, [twice](int i) {
            // 108 is three times 36, so this frame would be fine in a set of its own size; it is
            // refused because the others are 72x72.
            if (i == 7) return fixtures::solidFrame(i, 108, 108);
            // Both sides are whole multiples of 36, so being oblong is the one thing wrong with
            // this frame.
            if (i == 300) return fixtures::solidFrame(i, 72, 36);
            return twice(i);
        });
        // Frames that carry alpha, at twice a cell: each 2x2 block one opaque
        // pixel of (200, 100, 40) and three transparent black, so every cell
        // holds (50, 25, 10) at alpha 64 composed over black.
        fixtures::BmpBytes translucent;
        translucent.width = translucent.height = 2 * cellSize;
        translucent.bitCount = 32;
        // In a BMP this value says that the masks in the header tell where the channels lie in a
        // pixel; the longer header has room for the alpha mask.
        translucent.compression = 3;
        translucent.infoSize = 108;
        // Red, green, blue and alpha, placed as qRgba packs them, so the values built below can be
        // stored unchanged.
        translucent.masks = {0xff0000, 0xff00, 0xff, 0xff000000};
        translucent.pixels =
            fixtures::packedRows(2 * cellSize, 2 * cellSize, 32, false, [](int x, int y) {
                // Both coordinates must be even, which picks the top-left pixel of a block; the
                // other three are zero in colour and in alpha.
                return x % 2 == 0 && y % 2 == 0 ? quint32(qRgba(200, 100, 40, 255)) : 0u;
            });
        // Creates the folder and its 451 names; the loop then replaces the contents of each file
        // with the same translucent picture.
        fixtures::writeFrameSet(r + QStringLiteral("translucent"));
        for (int i = 0; i < frameCount; ++i) {
            fixtures::writeBytes(r + QStringLiteral("translucent/") + fixtures::frameName(i),
                                 translucent.file());
        }
    }
};

// Rows that need the sets of the scale fixture. The one-line message names 10 frames and counts
// 430 more, 440 in all: of 451 frames the 11 skipped ones are not drawn and so are not judged by
// size.
const std::vector<ExitCase> scaleExitCases = {
    {"OneFrameOfAnotherSizeIsToldTheOptions",
     {"one-large", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: frame 7 (one-large/frame007.bmp): is 40x40 pixels, not 36x36 "
      "(--scale shrinks a whole multiple of 36x36 to 36x36; --crop keeps only the top-left "
      "36x36)\n"}},
    {"ASetAtAnotherSizeIsToldInOneLine",
     {"twice", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: twice: its drawn frames are all 72x72 pixels, not 36x36 (--scale "
      "shrinks a whole multiple of 36x36 to 36x36; --crop keeps only the top-left 36x36): "
      "frame000.bmp, frame001.bmp, frame002.bmp, frame003.bmp, frame004.bmp, frame005.bmp, "
      "frame006.bmp, frame007.bmp, frame008.bmp, frame009.bmp and 430 more\n"}},
    {"ScaleShrinksASetAtTwiceTheSize",
     {"--scale", "twice", "OUT/flat.bmp", "OUT/tilt.bmp"},
     0,
     {},
     {}},
    {"ScaleOfASetOfOneCell", {"--scale", "good", "OUT/flat.bmp", "OUT/tilt.bmp"}, 0, {}, {}},
    {"ScaleRefusesFramesOfOtherSizes",
     {"--scale", "twice-mixed", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: frame 7 (twice-mixed/frame007.bmp): is 108x108 pixels, not 72x72 as "
      "the other frames are\n"
      "tessarine-assemble: frame 300 (twice-mixed/frame300.bmp): is 72x36 pixels, not square\n"}},
    {"ScaleRefusesASetOfNoWholeMultiple",
     {"--scale", "large", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: frame 7 (large/frame007.bmp): is 40x40 pixels, not a whole multiple "
      "of 36x36\n"
      "tessarine-assemble: frame 300 (large/frame300.bmp): is 40x36 pixels, not square\n"}},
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
    {"ScaleDoesNotGoWithCrop",
     {"--scale", "--crop", "twice", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: --crop and --scale do not go together\n", usageHint}},
    {"ScaleDoesNotGoWithList",
     {"--list", "--scale", "twice"},
     2,
     {},
     {"tessarine-assemble: --scale does not go with --list\n", usageHint}},
};

// Built on the scale fixture, as its rows use "twice", "one-large" and "twice-mixed"; "good" and
// "large" come from the base setup that it calls.
class AssembleCliScaleExitTest : public AssembleCliScaleTest,
                                 public ::testing::WithParamInterface<ExitCase> {};

TEST_P(AssembleCliScaleExitTest, ExitsWithItsStatusAndSaysWhy) { expectExit(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, AssembleCliScaleExitTest, ::testing::ValuesIn(scaleExitCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Each sheet is written in the format its own name asks for, holding exactly
// the pixels of the in-process Draw.
struct FormatCase {
    const char* label;
    // A bare file name; the test puts "OUT/" before it for the program and the folder's path
    // before it when reading back.
    QString flat;
    QString tilt;
    QByteArray flatStart;  // the file's first bytes: "BM" or PNG's signature
    QByteArray tiltStart;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

const QByteArray bmpStart("BM");
// Built from a C string, which works because the signature holds no zero byte that would end it
// early.
const QByteArray pngStart("\x89PNG\r\n\x1a\n");

class AssembleCliFormatTest : public AssembleCliTest,
                              public ::testing::WithParamInterface<FormatCase> {};

// Lets the program write both sheets, draws the same folder inside the test process and compares
// the two results pixel by pixel, so no reference pictures need to be stored.
TEST_P(AssembleCliFormatTest, SheetsEqualTheInProcessDraw) {
    const FormatCase& c = GetParam();
    const Result r = run(
        {QStringLiteral("ship"), QStringLiteral("OUT/") + c.flat, QStringLiteral("OUT/") + c.tilt});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // The same folder and pattern as the program uses. Draw fills the two sheet surfaces by way of
    // the work surface, and these are the expected pixels.
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.setFolder(inRoot(QStringLiteral("ship")));
    WorkSurface work(workSurfaceSize);
    SheetSurface flat(flatSheetSize);
    SheetSurface tilt(tiltSheetSize);
    SheetDraw::draw(list, work, flat, tilt);

    // The tuples hold pointers to the surfaces, so both sheets pass through the same checks
    // without being copied.
    for (const auto& [name, start, sheet] :
         {std::tuple{c.flat, c.flatStart, &flat}, std::tuple{c.tilt, c.tiltStart, &tilt}}) {
        const QString path = inRoot(out() + QLatin1Char('/') + name);
        // Checked apart from the pixels: a BMP written under a .png name would still decode to the
        // right picture.
        EXPECT_TRUE(fixtures::readBytes(path).startsWith(start)) << name.toStdString();
        // Read by its bytes, whatever its name.
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        // QImage finds images of different formats unequal, and a reader may choose its format by
        // the file, so the picture is brought to one format before the comparison.
        const QImage written = reader.read().convertToFormat(QImage::Format_RGB32);
        // A file that could not be read gives a null image of size 0x0, which stops here with the
        // sheet's name.
        ASSERT_EQ(written.size(), sheet->size()) << name.toStdString();
        EXPECT_TRUE(written == sheet->image())
            << name.toStdString() << " differs from the in-process Draw";
    }
}

// The names cover an extension in mixed case, one after an earlier dot ("tilt.v2.png" is a PNG),
// and two different formats in one run.
INSTANTIATE_TEST_SUITE_P(
    Names, AssembleCliFormatTest,
    ::testing::Values(FormatCase{"Bmp", "flat.bmp", "tilt.bmp", bmpStart, bmpStart},
                      FormatCase{"PngInAnyCase", "flat.png", "tilt.PNG", pngStart, pngStart},
                      FormatCase{"OneOfEach", "flat.Bmp", "tilt.v2.png", bmpStart, pngStart},
                      // A dot that begins the name is no extension's.
                      FormatCase{"NoExtensionIsBmp", "flat", ".tilt", bmpStart, bmpStart}),
    [](const auto& p) { return std::string(p.param.label); });

// Blocks of one colour average back to that colour: the set rendered at twice
// the size gives, with --scale, the very sheets of the set itself.
TEST_F(AssembleCliScaleTest, GivesTheSheetsOfTheSetRenderedAtOneCell) {
    // Makes the sheets to compare with. The second run writes under other names, so both pairs lie
    // in the folder together.
    ASSERT_EQ(run({"ship", "OUT/flat.bmp", "OUT/tilt.bmp"}).exitCode, 0);
    const Result r = run({"--scale", "twice", "OUT/flat-scaled.bmp", "OUT/tilt-scaled.bmp"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    for (const char* sheet : {"flat", "tilt"}) {
        const QString o = inRoot(out()) + QLatin1Char('/') + QLatin1String(sheet);
        // Whole files are compared, headers included; both sides are BMPs of the same size, so
        // equal pixels should mean equal bytes.
        EXPECT_EQ(fixtures::readBytes(o + "-scaled.bmp"), fixtures::readBytes(o + ".bmp")) << sheet;
    }
}

// Tells two ways of averaging apart. The stored channels are averaged with the transparent pixels
// counted in, 200 / 4 = 50, and the result is then weighted by alpha. Averaging colours already
// weighted by alpha would leave 50 as the final red instead of about 13.
TEST_F(AssembleCliScaleTest, AveragesAlphaAsStoredAndComposesOverBlack) {
    const Result r = run({"--scale", "translucent", "OUT/flat.bmp", "OUT/tilt.bmp"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char* sheet : {"flat.bmp", "tilt.bmp"}) {
        const QImage image(inRoot(out()) + QLatin1Char('/') + QLatin1String(sheet));
        // Fatal, because reading pixels from a null image would give meaningless values.
        ASSERT_FALSE(image.isNull()) << sheet;
        // The mean (50, 25, 10) at alpha 64 (63.75 rounded up), over black.
        const QRgb over = qPremultiply(qRgba(50, 25, 10, 64));
        // The first pixel, one inside a cell, and the last pixel of the flat sheet, which is
        // 360x144; the tilt sheet has the same width and is taller, so the points lie within it
        // too.
        for (const QPoint p : {QPoint(0, 0), QPoint(200, 77), QPoint(359, 143)}) {
            // The sheet is opaque while the premultiplied value still carries alpha 64, so the
            // alpha byte is set to full before comparing.
            EXPECT_EQ(image.pixel(p), over | 0xff000000u) << sheet << " " << p.x() << "," << p.y();
        }
    }
}

// Shows that a check goes on past the first fault and reports in index order, whether a frame
// cannot be read or has the wrong size.
TEST_F(AssembleCliTest, CheckListsEveryBadFrameWithItsFileAndReason) {
    const Result r = run({QStringLiteral("--check"), QStringLiteral("bad")});
    EXPECT_EQ(r.exitCode, 1);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Five bad frames and the verdict. A seventh line would mean that the damaged but skipped
    // frame 40 had been looked at. Being fatal, this also guards the indexing below.
    ASSERT_EQ(lines.size(), 6) << r.out.toStdString();
    // For unreadable pictures the wording of the reason is left open: the line must begin as given
    // and have something after it.
    const auto expectProblem = [](const QString& line, const QString& start) {
        EXPECT_TRUE(line.startsWith(start)) << line.toStdString();
        EXPECT_GT(line.size(), start.size()) << "no reason in " << line.toStdString();
    };
    expectProblem(lines[0], QStringLiteral("frame 7 (bad/frame007.bmp): "));
    // Each dimension is checked on its own.
    EXPECT_EQ(lines[1], QStringLiteral("frame 100 (bad/frame100.bmp): is 36x40 pixels, not 36x36"));
    expectProblem(lines[2], QStringLiteral("frame 205 (bad/frame205.bmp): "));
    EXPECT_EQ(lines[3], QStringLiteral("frame 300 (bad/frame300.bmp): is 40x36 pixels, not 36x36"));
    EXPECT_EQ(lines[4], QStringLiteral("frame 449 (bad/frame449.bmp): is 40x40 pixels, not 36x36"));
    EXPECT_EQ(lines[5], QStringLiteral("bad: would not assemble"));
    // Under --check the faults are the answer asked for, so they belong on standard output and
    // standard error stays empty.
    EXPECT_EQ(r.err, QString());
}

// GNU help fits a terminal of 80 columns and says how to name a file that
// begins with a dash.
TEST_F(AssembleCliTest, HelpFitsEightyColumnsAndNamesTheDoubleDash) {
    const Result r = run({QStringLiteral("--help")});
    ASSERT_EQ(r.exitCode, 0);
    // Lines are measured one at a time, so a failure prints the very line that is too long.
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
    }
    EXPECT_TRUE(r.out.contains(QStringLiteral("go after '--'"))) << r.out.toStdString();
}

// Every entry, the extras past the set too, in the order Draw takes them; the
// count is said after the last line.
TEST_F(AssembleCliTest, ListShowsEveryEntryInNumericOrder) {
    const Result r = run({QStringLiteral("--list"), QStringLiteral("numbered")});
    EXPECT_EQ(r.exitCode, 1);
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    // 453 lines, each ended by a newline, split into 454 parts, the last one empty: 451 + 3.
    ASSERT_EQ(lines.size(), frameCount + 3) << r.out.toStdString();
    EXPECT_EQ(lines.last(), QString());
    for (int i = 0; i < frameCount + 2; ++i) {
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        // A skipped or extra entry has three fields and a placed one has five, so three is the
        // least that the lines below can index.
        ASSERT_GE(fields.size(), 3) << lines[i].toStdString();
        EXPECT_EQ(fields[0], QString::number(i));
        EXPECT_EQ(fields[1], QStringLiteral("f%1.bmp").arg(i));
        // PlaceFrame has no place for a skipped frame nor for an index past the set; which of the
        // two it is follows from comparing the index with frameCount.
        const auto place = PlaceFrame(i);
        const QString where = place ? QStringLiteral("%1\t%2\t%3")
                                          .arg(place->sheet == Sheet::Flat ? "flat" : "tilt")
                                          .arg(place->x)
                                          .arg(place->y)
                                    : QString::fromLatin1(i < frameCount ? "skipped" : "extra");
        // The remaining fields are joined again and compared as one string, so a field too many
        // fails as well as a wrong one.
        EXPECT_EQ(fields.mid(2).join(QLatin1Char('\t')), where) << lines[i].toStdString();
    }
    EXPECT_EQ(r.err, QStringLiteral("tessarine-assemble: numbered: holds 453 files matching "
                                    "*.bmp, not 451; f0.bmp to f452.bmp: none missing between "
                                    "them, but 2 too many at the ends\n"));
}

TEST_F(AssembleCliTest, AnOutputThatTheNextListingWouldCountIsWrittenWithAWarning) {
    // This test puts a sheet among the frames, so it uses a set inside its own output folder; in a
    // shared set the extra file would upset the count for later tests.
    fixtures::writeFrameSet(inRoot(out() + QStringLiteral("/frames")));
    const Result r = run({QStringLiteral("OUT/frames"), QStringLiteral("OUT/frames/Flat.BMP"),
                          QStringLiteral("OUT/tilt.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The warning does not change the status. Flat.BMP also shows that the pattern *.bmp is
    // matched without regard to letter case.
    EXPECT_EQ(r.err, QStringLiteral("tessarine-assemble: warning: %1/frames/Flat.BMP is in FOLDER "
                                    "and matches *.bmp, so the next listing of FOLDER counts it "
                                    "as a frame\n")
                         .arg(out()));
    EXPECT_TRUE(
        fixtures::readBytes(inRoot(out() + QStringLiteral("/frames/Flat.BMP"))).startsWith("BM"));
    // QDir::count includes "." and "..", hence the 2; the rest are the 451 frames and the new
    // sheet. A leftover temporary file would raise the number.
    EXPECT_EQ(QDir(inRoot(out() + QStringLiteral("/frames"))).count(), 2u + 452u);
}

// A hidden name is never listed, so no listing would count it.
TEST_F(AssembleCliTest, AHiddenOutputInFolderIsWrittenWithoutAWarning) {
    fixtures::writeFrameSet(inRoot(out() + QStringLiteral("/frames")));
    const Result r = run({QStringLiteral("OUT/frames"), QStringLiteral("OUT/frames/.flat.bmp"),
                          QStringLiteral("OUT/tilt.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The name ends in .bmp just as in the test above, so the leading dot is what makes the
    // difference.
    EXPECT_EQ(r.err, QString());
    EXPECT_TRUE(
        fixtures::readBytes(inRoot(out() + QStringLiteral("/frames/.flat.bmp"))).startsWith("BM"));
}

// Covers two points of failure: a frame that cannot be read, and an output that cannot be written
// once the frames are good. The sheets from before must survive both.
TEST_F(AssembleCliTest, FailureLeavesExistingSheetsAsTheyWere) {
    const QString flat = inRoot(out() + QStringLiteral("/flat.bmp"));
    const QString tilt = inRoot(out() + QStringLiteral("/tilt.bmp"));
    fixtures::writeBytes(flat, QByteArray("earlier flat sheet"));
    fixtures::writeBytes(tilt, QByteArray("earlier tilt sheet"));

    Result r = run(
        {QStringLiteral("broken"), QStringLiteral("OUT/flat.bmp"), QStringLiteral("OUT/tilt.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    // FLAT's own path is writable here and just TILT's folder is missing, so the old flat sheet
    // survives only if it is not replaced before the tilt sheet is known to be writable.
    r = run({QStringLiteral("good"), QStringLiteral("OUT/flat.bmp"),
             QStringLiteral("OUT/missing/tilt.bmp")});
    EXPECT_EQ(r.exitCode, 3);

    EXPECT_EQ(fixtures::readBytes(flat), QByteArray("earlier flat sheet"));
    EXPECT_EQ(fixtures::readBytes(tilt), QByteArray("earlier tilt sheet"));
    // Nothing else may remain in the folder, hidden files included. The listing comes sorted by
    // name, so it can be compared directly.
    EXPECT_EQ(outEntries(), QStringList({"flat.bmp", "tilt.bmp"}));
}

// Where letter case counts, names that differ only in it are two entries,
// even as hard links of one file: each is replaced by its own sheet.
TEST_F(AssembleCliTest, HardLinksWhoseNamesDifferInCaseAreTwoTargets) {
    const QString lower = inRoot(out() + QStringLiteral("/sheet.bmp"));
    const QString upper = inRoot(out() + QStringLiteral("/SHEET.bmp"));
    fixtures::writeBytes(lower, QByteArray("earlier sheet"));
    // The system's link() is called because QFile::link makes a symbolic link; here both names
    // must be equal entries for one file.
    ASSERT_EQ(link(QFile::encodeName(lower).constData(), QFile::encodeName(upper).constData()), 0);

    const Result r = run(
        {QStringLiteral("good"), QStringLiteral("OUT/sheet.bmp"), QStringLiteral("OUT/SHEET.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The flat sheet is 360x144 pixels at 3 bytes each, 155520, plus 54 bytes of headers.
    EXPECT_EQ(fixtures::readBytes(lower).size(), 155574);
    // The tilt sheet is 360x1440: 1555200 bytes plus 54. Two different sizes prove that the names
    // no longer share one file.
    EXPECT_EQ(fixtures::readBytes(upper).size(), 1555254);
    QStringList entries = outEntries();
    // QDir's default order ignores case, which leaves the order of these two names open; a plain
    // sort puts capitals first.
    entries.sort();
    EXPECT_EQ(entries, QStringList({"SHEET.bmp", "sheet.bmp"}));
}

// Each frame link that leads nowhere or round a loop is named once, before
// anything else the mode says, in every mode; the status and the count stay
// as they were, and a hidden one stays unnamed.
struct PassedOverCase {
    const char* name;
    QStringList args;
    int exitCode;
    bool twoLinks;          // links' frame003.bmp and frame200.bmp, else full-and-link's zzz.bmp
    QString afterOnStderr;  // what standard error holds after them, starting so
    QString stdoutHas;      // what standard output holds, or nothing
};
void PrintTo(const PassedOverCase& c, std::ostream* os) { *os << c.name; }

class AssembleCliPassedOverTest : public AssembleCliTest,
                                  public ::testing::WithParamInterface<PassedOverCase> {};

// Builds the exact lines expected for the links, requires standard error to begin with them, and
// then judges what follows separately.
TEST_P(AssembleCliPassedOverTest, NamesEachLinkThatCannotBeFollowedOnce) {
    const PassedOverCase& c = GetParam();
    const Result r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    // The reason is taken from PlatformError at run time, so the test does not fix the system's
    // wording of the error.
    const QString nowhere = QStringLiteral(": a link that leads nowhere: ") +
                            PlatformError::systemReason(ENOENT) + QStringLiteral(", left out\n");
    // The two links are expected in name order, and each has its own reason: frame003.bmp leads
    // nowhere, frame200.bmp leads back to itself.
    const QString named =
        c.twoLinks ? QStringLiteral("tessarine-assemble: frame003.bmp") + nowhere +
                         QStringLiteral(
                             "tessarine-assemble: frame200.bmp: a link that cannot be "
                             "followed: ") +
                         PlatformError::systemReason(ELOOP) + QStringLiteral(", left out\n")
                   : QStringLiteral("tessarine-assemble: zzz.bmp") + nowhere;
    // Fatal, since cutting off the length of the expected lines makes sense only if the text
    // really begins with them.
    ASSERT_TRUE(r.err.startsWith(named)) << r.err.toStdString();
    const QString after = r.err.mid(named.size());
    EXPECT_TRUE(c.afterOnStderr.isEmpty() ? after.isEmpty() : after.startsWith(c.afterOnStderr))
        << after.toStdString();
    // At most one further line may follow, so a link that was named a second time would be caught
    // here.
    EXPECT_EQ(after.count(QLatin1Char('\n')), c.afterOnStderr.isEmpty() ? 0 : 1)
        << after.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("ghost")));
    if (c.stdoutHas.isEmpty()) {
        EXPECT_EQ(r.out, QString());
    } else {
        EXPECT_TRUE(r.out.contains(c.stdoutHas)) << r.out.toStdString();
    }
}

// The 451 frames of "links" less the two that were replaced by broken links.
const QString holds449 = QStringLiteral("holds 449 files matching *.bmp, not 451");

// In the List row frame450.bmp stands at index 448, because the two links that are left out move
// later names up by two. In the Check row the count is said on standard output, so nothing follows
// the link lines on standard error.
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
