// SPDX-License-Identifier: MIT
// The single-folder tessarine-assemble: what it writes to FLAT and TILT, in
// which format, and what it refuses to write over, run as the built program.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPoint>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <tuple>
#include <vector>

#include "assemble_cli_fixture.h"
#include "platform/file_list.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

namespace {

using single::AssembleCliScaleTest;
using single::AssembleCliTest;
using single::ExitCase;
using single::Result;
using single::usageHint;

// A set assembled, or refused with its reason and nothing written.
const std::vector<ExitCase> cases = {
    {"Assembles", {"good", "OUT/flat.bmp", "OUT/tilt.bmp"}, 0, {}, {}},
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
    {"FramesOfAnotherSizeAreEachNamed",
     {"large", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: frame 7 (large/frame007.bmp): is 40x40 pixels, not 36x36\n"
      "tessarine-assemble: frame 300 (large/frame300.bmp): is 40x36 pixels, not 36x36\n"}},
    {"FramesOfAnotherSizeCropped", {"--crop", "large", "OUT/flat.bmp", "OUT/tilt.bmp"}, 0, {}, {}},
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
    {"FailingFrame",
     {"broken", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: frame 300 (broken/frame300.bmp): "}},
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
};

// The ExitCase comes in through WithParamInterface because AssembleCliTest also serves plain
// TEST_F tests further down, and so cannot be a TestWithParam itself.
class SingleSetOutputsTest : public AssembleCliTest,
                             public ::testing::WithParamInterface<ExitCase> {};

TEST_P(SingleSetOutputsTest, ExitsWithItsStatusAndSaysWhy) { expectExit(GetParam()); }

// The row's name becomes part of the test's name, so gtest needs it to be unique within the table
// and made of letters, digits and underscores alone. The outer param is gtest's record of the
// instance, the inner one the ExitCase.
INSTANTIATE_TEST_SUITE_P(Cases, SingleSetOutputsTest, ::testing::ValuesIn(cases),
                         [](const auto& param) { return std::string(param.param.name); });

// A set of frames of another size than a cell, refused with what --scale
// and --crop would do, or shrunk by --scale.
const std::vector<ExitCase> scaleCases = {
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
};

// The same check as SingleSetOutputsTest, on the fixture that the other --scale tests below use. A
// row of scaleCases that names one of that fixture's sets belongs in this table, not in cases.
class SingleSetScaleTest : public single::AssembleCliScaleTest,
                           public ::testing::WithParamInterface<ExitCase> {};

TEST_P(SingleSetScaleTest, ExitsWithItsStatusAndSaysWhy) { expectExit(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, SingleSetScaleTest, ::testing::ValuesIn(scaleCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Each sheet is written in the format its own name asks for, holding exactly
// the pixels of the in-process Draw.
struct FormatCase {
    // Ends the test's name, so it must be unique among the values and hold no dots or spaces.
    const char* label;
    // Both are bare names: the test puts OUT/ before them for the command line, and the output
    // folder's path when it reads the files back.
    QString flat;
    QString tilt;
    QByteArray flatStart;  // the file's first bytes: "BM" or PNG's signature
    QByteArray tiltStart;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FormatCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

const QByteArray bmpStart("BM");
// All eight bytes of the signature. None of them is zero, so building the array from a plain
// literal does not cut it short, and the P ends the \x89 escape as it is no hex digit.
const QByteArray pngStart("\x89PNG\r\n\x1a\n");

class AssembleCliFormatTest : public AssembleCliTest,
                              public ::testing::WithParamInterface<FormatCase> {};

// Runs the program on a folder, then draws the same folder in this process and compares the two. A
// mistake in the drawing itself would show in both and pass here; what this pins down is the
// choice of format and that writing and reading back lose no pixel.
TEST_P(AssembleCliFormatTest, SheetsEqualTheInProcessDraw) {
    const FormatCase& c = GetParam();
    const Result r = run(
        {QStringLiteral("ship"), QStringLiteral("OUT/") + c.flat, QStringLiteral("OUT/") + c.tilt});
    // Stops here on failure, as the checks below would only add noise about sheets that were never
    // written.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Has to pick the same frames as the program did, hence the same *.bmp pattern on the same
    // folder; another selection would make the pixels differ for no fault of the writing.
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.setFolder(inRoot(QStringLiteral("ship")));
    WorkSurface work(workSurfaceSize);
    SheetSurface flat(flatSheetSize);
    SheetSurface tilt(tiltSheetSize);
    SheetDraw::draw(list, work, flat, tilt);

    // The tuples copy the name and the first bytes but only point to the surfaces, which outlive
    // the loop. Both must deduce to one type, or the braced list does not compile.
    for (const auto& [name, start, sheet] :
         {std::tuple{c.flat, c.flatStart, &flat}, std::tuple{c.tilt, c.tiltStart, &tilt}}) {
        const QString path = inRoot(out() + QLatin1Char('/') + name);
        // Checked apart from the pixels: the reader below goes by content, so it would just as
        // well accept a PNG under a .bmp name.
        EXPECT_TRUE(fixtures::readBytes(path).startsWith(start)) << name.toStdString();
        // Read by its bytes, whatever its name.
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        // QImage's comparison takes images of different formats as unequal, so whatever format the
        // decoder chose is brought to RGB32 first. A file that cannot be read gives a null image,
        // which the size check then catches.
        const QImage written = reader.read().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(written.size(), sheet->size()) << name.toStdString();
        EXPECT_TRUE(written == sheet->image())
            << name.toStdString() << " differs from the in-process Draw";
    }
}

// Letter case does not matter, and only the text after the last dot decides: tilt.v2.png is a PNG
// by its .png, the .v2 counting for nothing. OneOfEach also shows that the two sheets choose their
// formats independently.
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
    // The reference pair, made without --scale from frames of one cell; the scaled pair gets names
    // of its own so that both stay in the folder for the comparison.
    ASSERT_EQ(run({"ship", "OUT/flat.bmp", "OUT/tilt.bmp"}).exitCode, 0);
    const Result r = run({"--scale", "twice", "OUT/flat-scaled.bmp", "OUT/tilt-scaled.bmp"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    for (const char* sheet : {"flat", "tilt"}) {
        const QString o = inRoot(out()) + QLatin1Char('/') + QLatin1String(sheet);
        // Whole files are compared, headers included, which is stricter than comparing pixels.
        EXPECT_EQ(fixtures::readBytes(o + "-scaled.bmp"), fixtures::readBytes(o + ".bmp")) << sheet;
    }
}

TEST_F(AssembleCliScaleTest, AveragesAlphaAsStoredAndComposesOverBlack) {
    const Result r = run({"--scale", "translucent", "OUT/flat.bmp", "OUT/tilt.bmp"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char* sheet : {"flat.bmp", "tilt.bmp"}) {
        const QImage image(inRoot(out()) + QLatin1Char('/') + QLatin1String(sheet));
        // Ends the test on an unreadable sheet, since asking a null image for its pixels gives
        // nothing worth comparing.
        ASSERT_FALSE(image.isNull()) << sheet;
        // The mean (50, 25, 10) at alpha 64 (63.75 rounded up), over black.
        const QRgb over = qPremultiply(qRgba(50, 25, 10, 64));
        // The first and last pixel of the 360x144 flat sheet and one between them, in column 5,
        // row 2 of its 36-pixel cells. The tilt sheet is as wide but 1440 high, so there all three
        // lie in its top tenth.
        for (const QPoint p : {QPoint(0, 0), QPoint(200, 77), QPoint(359, 143)}) {
            // Over black, the composed colour is just the premultiplied one: 50, 25 and 10 times
            // 64/255 round to 13, 6 and 3. The sheet itself is opaque, so the alpha of 64 is
            // overwritten with 255 before comparing.
            EXPECT_EQ(image.pixel(p), over | 0xff000000u) << sheet << " " << p.x() << "," << p.y();
        }
    }
}

// FLAT goes into the very folder the frames come from, under a name in mixed case, as the match
// with *.bmp disregards case. TILT goes outside it, so exactly one warning is due, and the warning
// leaves the exit status at 0.
TEST_F(AssembleCliTest, AnOutputThatTheNextListingWouldCountIsWrittenWithAWarning) {
    fixtures::writeFrameSet(inRoot(out() + QStringLiteral("/frames")));
    const Result r = run({QStringLiteral("OUT/frames"), QStringLiteral("OUT/frames/Flat.BMP"),
                          QStringLiteral("OUT/tilt.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, fixtures::nativePaths(
                         QStringLiteral("tessarine-assemble: warning: %1/frames/Flat.BMP is in "
                                        "FOLDER and matches *.bmp, so the next listing of FOLDER "
                                        "counts it as a frame\n")
                             .arg(out())));
    EXPECT_TRUE(
        fixtures::readBytes(inRoot(out() + QStringLiteral("/frames/Flat.BMP"))).startsWith("BM"));
    // QDir counts the entries . and .. too, which are the 2; the 452 are the set's 451 frames and
    // the new Flat.BMP. A leftover temporary file with a visible name would raise the count.
    EXPECT_EQ(QDir(inRoot(out() + QStringLiteral("/frames"))).count(), 2u + 452u);
}

// A hidden name is never listed, so no listing would count it.
TEST_F(AssembleCliTest, AHiddenOutputInFolderIsWrittenWithoutAWarning) {
    fixtures::writeFrameSet(inRoot(out() + QStringLiteral("/frames")));
    const Result r = run({QStringLiteral("OUT/frames"), QStringLiteral("OUT/frames/.flat.bmp"),
                          QStringLiteral("OUT/tilt.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The whole difference from the test above: the name matches *.bmp here too, but its leading
    // dot keeps it out of any listing, so nothing is said.
    EXPECT_EQ(r.err, QString());
    EXPECT_TRUE(
        fixtures::readBytes(inRoot(out() + QStringLiteral("/frames/.flat.bmp"))).startsWith("BM"));
}

// Two failures at different stages, run over the same earlier files: a frame that cannot be read,
// status 1, then sound frames with a TILT that cannot be written, status 3.
TEST_F(AssembleCliTest, FailureLeavesExistingSheetsAsTheyWere) {
    const QString flat = inRoot(out() + QStringLiteral("/flat.bmp"));
    const QString tilt = inRoot(out() + QStringLiteral("/tilt.bmp"));
    fixtures::writeBytes(flat, QByteArray("earlier flat sheet"));
    fixtures::writeBytes(tilt, QByteArray("earlier tilt sheet"));

    Result r = run(
        {QStringLiteral("broken"), QStringLiteral("OUT/flat.bmp"), QStringLiteral("OUT/tilt.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    // FLAT could be written here and only TILT's folder is missing, so this shows that FLAT is not
    // replaced unless TILT can be written too.
    r = run({QStringLiteral("good"), QStringLiteral("OUT/flat.bmp"),
             QStringLiteral("OUT/missing/tilt.bmp")});
    EXPECT_EQ(r.exitCode, 3);

    EXPECT_EQ(fixtures::readBytes(flat), QByteArray("earlier flat sheet"));
    EXPECT_EQ(fixtures::readBytes(tilt), QByteArray("earlier tilt sheet"));
    // The exact list also shows that neither run left a partial or temporary file beside the
    // sheets.
    EXPECT_EQ(outEntries(), QStringList({"flat.bmp", "tilt.bmp"}));
}

// Where letter case counts, names that differ only in it are two entries,
// even as hard links of one file: each is replaced by its own sheet.
TEST_F(AssembleCliTest, HardLinksWhoseNamesDifferInCaseAreTwoTargets) {
#ifdef _WIN32
    GTEST_SKIP() << "names apart by letter case alone are POSIX's: Windows' file systems hold "
                    "them as one";
#else
    const QString lower = inRoot(out() + QStringLiteral("/sheet.bmp"));
    const QString upper = inRoot(out() + QStringLiteral("/SHEET.bmp"));
    fixtures::writeBytes(lower, QByteArray("earlier sheet"));
    // Needs a file system that tells letter case apart: elsewhere the second name already exists,
    // link() fails and the test stops here.
    ASSERT_EQ(link(QFile::encodeName(lower).constData(), QFile::encodeName(upper).constData()), 0);

    const Result r = run(
        {QStringLiteral("good"), QStringLiteral("OUT/sheet.bmp"), QStringLiteral("OUT/SHEET.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A BMP of 24 bits has 54 bytes of headers and 3 bytes a pixel: 360 x 144 x 3 + 54 = 155574
    // for the flat sheet, 360 x 1440 x 3 + 54 = 1555254 for the tilt. Rows of 1080 bytes need no
    // padding. Had a sheet been written into the shared file in place, both names would show one
    // size.
    EXPECT_EQ(fixtures::readBytes(lower).size(), 155574);
    EXPECT_EQ(fixtures::readBytes(upper).size(), 1555254);
    QStringList entries = outEntries();
    // Sorting by character code puts capitals first, which gives the two names a fixed order
    // whatever order the folder listing uses for names that differ only in case.
    entries.sort();
    EXPECT_EQ(entries, QStringList({"SHEET.bmp", "sheet.bmp"}));
#endif
}

}  // namespace
