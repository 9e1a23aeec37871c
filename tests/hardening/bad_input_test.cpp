// SPDX-License-Identifier: MIT
// Bad frame folders, each run through tessarine-assemble (as a real process)
// and through the window's Draw: every one ends in a clear error naming the
// file, or succeeds where it should, and never in a crash, a hang or a changed
// input.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "app/main_window.h"
#include "app/widgets/file_list_view.h"
#include "hardening_support.h"
#include "platform/bmp_writer.h"
#include "platform/picture_loader.h"
#include "sheet/sheet_layout.h"
#include "support/bmp_bytes.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/temporary_folder.h"
#include "window_rig.h"

namespace {

// The system's words for error as the built program gives them: it sets no
// locale, so they come in the C locale's language, whatever this test
// process (a window test, whose QApplication takes the user's) speaks.
QString programsReason(int error) {
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const QString reason = QString::fromLocal8Bit(strerror_l(error, c));
    freelocale(c);
    return reason;
}

constexpr int badFrame = 7;

enum class Outcome {
    Assembles,   // both sheets are made
    FrameFails,  // Draw stops at the bad frame, naming its file
    CountFails,  // the folder does not list 451 frames
    // A frame of another size than a cell: the command line refuses it, naming
    // it, and the window draws its top-left cell.
    SizeRefused,
};

// The frame folder a row makes, and what the checks need to know of it.
struct Folder {
    QString root;    // everything the row made; none of it may change
    QString frames;  // the frame folder
    QString badFile;
    int badIndex = badFrame;  // the frame Draw stops at
    QString cliFolder;        // FOLDER as the command line is given it
    QString cliWorkingFolder;
    bool cliDashDash = false;
    // The command line draws frames of other sizes as the window does (--crop).
    bool cliCrop = false;
    // Runs in the window after the folder has been listed, before Draw.
    std::function<void()> afterListing;
};

struct Row {
    const char* name;
    Outcome outcome;
    // The words the error must hold; for a row that assembles, the entry the
    // command line names as passed over, a link leading nowhere, or nothing.
    QString reason;
    std::function<void(Folder&)> setup;
    bool cli = true;  // false where the command line has no such moment
    bool variantCells = false;
};

QString framePath(const Folder& f, int i) {
    return f.frames + QLatin1Char('/') + fixtures::frameName(i);
}

void standardSet(Folder& f, const QString& name = QStringLiteral("frames")) {
    f.frames = f.root + QLatin1Char('/') + name;
    fixtures::writeFrameSet(f.frames);
}

// The standard set with frame badFrame's file holding these bytes instead.
std::function<void(Folder&)> badFrameBytes(std::function<QByteArray()> bytes) {
    return [bytes](Folder& f) {
        standardSet(f);
        f.badFile = framePath(f, badFrame);
        fixtures::writeBytes(f.badFile, bytes());
    };
}

// A setup whose frames of other sizes the command line too draws (--crop).
std::function<void(Folder&)> cropped(std::function<void(Folder&)> setup) {
    return [setup](Folder& f) {
        setup(f);
        f.cliCrop = true;
    };
}

// The standard set and one more entry beside frame badFrame that is no frame file.
std::function<void(Folder&)> extraEntry(std::function<void(const QByteArray& path)> make) {
    return [make](Folder& f) {
        standardSet(f);
        make(QFile::encodeName(f.frames + QStringLiteral("/frame007x.bmp")));
    };
}

// A set in a folder of this name whose frames are named by name(i).
std::function<void(Folder&)> renamedSet(QString folderName, std::function<QString(int)> name) {
    return [folderName, name](Folder& f) {
        standardSet(f, folderName);
        for (int i = 0; i < frameCount; ++i) {
            ASSERT_TRUE(QFile::rename(framePath(f, i), f.frames + QLatin1Char('/') + name(i)));
        }
    };
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray frameBmp() { return encoded(fixtures::solidFrame(badFrame), "BMP"); }

// A 4-bit frame of the cell's size, two colours in a 16-colour palette.
QByteArray fourBitFrame() {
    fixtures::BmpBytes bmp;
    bmp.width = cellSize;
    bmp.height = cellSize;
    bmp.bitCount = 4;
    bmp.palette = QList<QRgb>(16, qRgb(10, 20, 30));
    bmp.palette[1] = qRgb(200, 100, 50);
    bmp.pixels = fixtures::packedRows(cellSize, cellSize, 4, false,
                                      [](int x, int y) { return quint32((x + y) % 2); });
    return bmp.file();
}

// A header of this size over two bytes of data: the end-of-bitmap mark of run-length data.
fixtures::BmpBytes claiming(int bitCount, quint32 compression, qint32 width = 50000,
                            qint32 height = 50000) {
    fixtures::BmpBytes bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = quint16(bitCount);
    bmp.compression = compression;
    bmp.pixels = QByteArray("\0\1", 2);
    if (bitCount == 8) bmp.palette = QList<QRgb>(256, qRgb(1, 2, 3));
    return bmp;
}

constexpr int maxSide = PictureLoader::maxFrameSide;

QByteArray offsetPastTheEnd() {
    fixtures::BmpBytes bmp;
    bmp.width = cellSize;
    bmp.height = cellSize;
    bmp.pixels =
        fixtures::packedRows(cellSize, cellSize, 24, false, [](int, int) { return 0x336699u; });
    bmp.dataOffset = 14 + 40 + bmp.pixels.size() + 1000;
    return bmp.file();
}

QByteArray rleVariant() {
    for (const auto& v : fixtures::bmpVariants()) {
        if (v.name == QLatin1String("RLE8")) return v.bytes;
    }
    return {};
}

// Each variant's cell: its top-left 36x36 composed over black, opaque.
QImage expectedCell(const QImage& picture) {
    QImage cell(cellSize, cellSize, QImage::Format_RGB32);
    for (int y = 0; y < cellSize; ++y) {
        for (int x = 0; x < cellSize; ++x) {
            cell.setPixel(x, y, qPremultiply(picture.pixel(x, y)) | 0xff000000u);
        }
    }
    return cell;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"ZeroByteFrame", Outcome::FrameFails, "the file is empty",
         badFrameBytes([] { return QByteArray(); })},
        {"TruncatedBmp", Outcome::FrameFails, "truncated BMP file",
         badFrameBytes([] { return frameBmp().left(frameBmp().size() / 2); })},
        // Cut by fewer bytes than the pixel data's offset (54): only a check that
        // counts from where the pixels start tells how much is missing.
        {"BmpCutByTenBytes", Outcome::FrameFails,
         "truncated BMP file: its header declares 3888 bytes of pixel data, the file holds 3878",
         badFrameBytes([] { return frameBmp().chopped(10); })},
        // 1- and 4-bit rows are where padding to four bytes counts: 18 bytes
        // of a 4-bit row stored in 20, and 30 bytes missing of 720.
        {"FourBitBmpCutByThirtyBytes", Outcome::FrameFails,
         "truncated BMP file: its header declares 720 bytes of pixel data, the file holds 690",
         badFrameBytes([] { return fourBitFrame().chopped(30); })},
        {"HeaderClaimingAHugeSize", Outcome::FrameFails,
         "the picture is 50000x50000 pixels, larger than the 4096x4096 a frame may be",
         badFrameBytes([] { return claiming(24, 0).file(); })},
        {"RunLengthHeaderClaimingAHugeSize", Outcome::FrameFails,
         "the picture is 50000x50000 pixels, larger than the 4096x4096 a frame may be",
         badFrameBytes([] { return claiming(8, 1).file(); })},
        {"PngHeaderClaimingAHugeSize", Outcome::FrameFails,
         "the picture is 50000x50000 pixels, larger than the 4096x4096 a frame may be",
         badFrameBytes([] { return fixtures::pngClaiming(50000, 50000); })},
        // The largest frame there may be, and one pixel more each way; the
        // run-length data ends at once, so each file is a few hundred bytes.
        {"FrameAtTheSizeBound", Outcome::Assembles, {}, cropped(badFrameBytes([] {
             return claiming(8, 1, maxSide, maxSide).file();
         }))},
        {"FrameOfAnotherSize", Outcome::SizeRefused, "is 40x40 pixels, not 36x36",
         badFrameBytes([] { return encoded(fixtures::solidFrame(badFrame, 40, 40), "BMP"); })},
        {"FrameOneColumnWiderThanTheBound", Outcome::FrameFails,
         "the picture is 4097x4096 pixels, larger than the 4096x4096 a frame may be",
         badFrameBytes([] { return claiming(8, 1, maxSide + 1, maxSide).file(); })},
        // Top-down, so its height is negative in the header.
        {"FrameOneRowTallerThanTheBound", Outcome::FrameFails,
         "the picture is 4096x4097 pixels, larger than the 4096x4096 a frame may be",
         badFrameBytes([] { return claiming(8, 0, maxSide, -(maxSide + 1)).file(); })},
        // Refused at the first drawn frame, before anything of its size is made.
        {"EveryFrameClaiming8000x8000", Outcome::FrameFails,
         "the picture is 8000x8000 pixels, larger than the 4096x4096 a frame may be",
         [](Folder& f) {
             standardSet(f);
             const QByteArray hostile = claiming(8, 1, 8000, 8000).file();
             for (int i = 0; i < frameCount; ++i) fixtures::writeBytes(framePath(f, i), hostile);
             f.badIndex = 0;
             f.badFile = framePath(f, 0);
         }},
        {"PixelDataOffsetPastTheEnd", Outcome::FrameFails,
         "BMP pixel data offset 4942 lies past the end of the file (3942 bytes)",
         badFrameBytes(offsetPastTheEnd)},
        {"RunLengthDataCutShort", Outcome::FrameFails,
         "truncated BMP file: its pixel data ends early",
         badFrameBytes([] { return rleVariant().left(rleVariant().size() * 2 / 3); })},
        {"PngUnderABmpName", Outcome::Assembles, {}, badFrameBytes([] {
             return encoded(fixtures::solidFrame(badFrame), "PNG");
         })},
        {"JpegUnderABmpName", Outcome::Assembles, {}, badFrameBytes([] {
             return encoded(fixtures::solidFrame(badFrame), "JPEG");
         })},
        {"TextFileNamedBmp", Outcome::FrameFails, "not a picture in a format this program reads",
         badFrameBytes([] { return QByteArray("This is no picture.\n"); })},
        {"SubFolderNamedBmp", Outcome::Assembles, "frame007x.bmp: a folder, not a file",
         extraEntry([](const QByteArray& p) {
             ASSERT_EQ(mkdir(p.constData(), 0755), 0);
             ASSERT_TRUE(hardening::createFileRaw(p + "/inside.bmp", frameBmp()));
         })},
        {"FifoNamedBmp", Outcome::Assembles, "frame007x.bmp: a FIFO, not a file",
         extraEntry([](const QByteArray& p) { ASSERT_EQ(mkfifo(p.constData(), 0644), 0); })},
        {"SymlinkToDevZero", Outcome::Assembles, "frame007x.bmp: a link to a device, not to a file",
         extraEntry(
             [](const QByteArray& p) { ASSERT_EQ(symlink("/dev/zero", p.constData()), 0); })},
        {"BrokenSymlink", Outcome::Assembles, "frame007x.bmp: a link that leads nowhere",
         extraEntry([](const QByteArray& p) { ASSERT_EQ(symlink("gone.bmp", p.constData()), 0); })},
        {"FrameRemovedBetweenListingAndDraw", Outcome::FrameFails, "no such file",
         [](Folder& f) {
             standardSet(f);
             f.badFile = framePath(f, badFrame);
             f.afterListing = [path = f.badFile] { ASSERT_TRUE(QFile::remove(path)); };
         },
         false},
        {"FrameTurnedIntoAFifoBetweenListingAndDraw", Outcome::FrameFails, "not a regular file",
         [](Folder& f) {
             standardSet(f);
             f.badFile = framePath(f, badFrame);
             f.afterListing = [path = QFile::encodeName(f.badFile)] {
                 ASSERT_EQ(unlink(path.constData()), 0);
                 ASSERT_EQ(mkfifo(path.constData(), 0644), 0);
             };
         },
         false},
        {"NamesWithSpacesAndQuotes",
         Outcome::Assembles,
         {},
         renamedSet(
             QStringLiteral("the \"ship\" 'one'"),
             [](int i) {
                 return QStringLiteral("it's \"frame\" %1.bmp").arg(i, 3, 10, QLatin1Char('0'));
             })},
        {"NamesWithALeadingDash",
         Outcome::Assembles,
         {},
         [](Folder& f) {
             renamedSet(QStringLiteral("-frames"), [](int i) {
                 return QStringLiteral("-frame%1.bmp").arg(i, 3, 10, QLatin1Char('0'));
             })(f);
             f.cliFolder = QStringLiteral("-frames");
             f.cliWorkingFolder = f.root;
             f.cliDashDash = true;
         }},
        {"NonAsciiNames",
         Outcome::Assembles,
         {},
         renamedSet(QStringLiteral("Schiff-Überflug Ωμέγα"),
                    [](int i) {
                        return QStringLiteral("кадр %1 é.bmp").arg(i, 3, 10, QLatin1Char('0'));
                    })},
        {"NameThatIsNotUtf8", Outcome::CountFails,
         "holds 450 files matching *.bmp, not 451; left out, as its name is not valid UTF-8: "
         "frame\\xFF007.bmp",
         [](Folder& f) {
             standardSet(f);
             const QByteArray from = QFile::encodeName(framePath(f, badFrame));
             const QByteArray to = QFile::encodeName(f.frames) +
                                   "/frame\xff"
                                   "007.bmp";
             ASSERT_EQ(rename(from.constData(), to.constData()), 0);
         }},
        {"VeryLongNames",
         Outcome::Assembles,
         {},
         renamedSet(QStringLiteral("frames"),
                    [](int i) { return QString(243, QLatin1Char('n')) + fixtures::frameName(i); })},
        {"CountThatWouldWrapAt16Bits", Outcome::CountFails,
         "holds 65987 files matching *.bmp, not 451",
         [](Folder& f) {
             standardSet(f);
             // 451 + 65,536: a 16-bit count would read 451 and pass.
             const QByteArray folder = QFile::encodeName(f.frames);
             for (int i = 0; i < 65536; ++i) {
                 const QByteArray path = folder + "/more" + QByteArray::number(i) + ".bmp";
                 const int fd = creat(path.constData(), 0644);
                 ASSERT_GE(fd, 0);
                 close(fd);
             }
         }},
        {"EveryBmpVariant",
         Outcome::Assembles,
         {},
         [](Folder& f) {
             standardSet(f);
             // Not all of them are 36x36.
             f.cliCrop = true;
             const auto variants = fixtures::bmpVariants();
             for (int i = 0; i < variants.size(); ++i) {
                 fixtures::writeBytes(framePath(f, i), variants[i].bytes);
             }
         },
         true,
         true},
    };
    return table;
}

void expectVariantCells(const QImage& tilt) {
    const auto variants = fixtures::bmpVariants();
    for (int i = 0; i < variants.size(); ++i) {
        const auto place = PlaceFrame(i);
        ASSERT_TRUE(place && place->sheet == Sheet::Tilt);
        const QImage cell =
            tilt.copy(place->x, place->y, cellSize, cellSize).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(cell, expectedCell(variants[i].expected)) << variants[i].name.toStdString();
    }
}

using hardening::FrontEnd;
using Param = hardening::FrontEndCase<Row>;

std::vector<Param> params() {
    std::vector<Param> all;
    for (const Row& row : rows()) {
        if (row.cli) all.push_back({&row, FrontEnd::CommandLine});
        all.push_back({&row, FrontEnd::Window});
    }
    return all;
}

class BadInputTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid() && out.isValid());
        folder.root = root.path();
        GetParam().row->setup(folder);
        ASSERT_FALSE(HasFatalFailure());
        if (folder.cliFolder.isEmpty()) folder.cliFolder = folder.frames;
    }

    const Row& row() const { return *GetParam().row; }
    QString reasonFor() const {
        return QStringLiteral("frame %1 (%2): %3")
            .arg(folder.badIndex)
            .arg(QDir::toNativeSeparators(folder.badFile), row().reason);
    }

    fixtures::TemporaryFolder root;
    QTemporaryDir out;
    Folder folder;
};

TEST_P(BadInputTest, ClearErrorOrSuccessAndTheInputAsItWas) {
    const QString flat = out.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = out.filePath(QStringLiteral("tilt.bmp"));

    if (GetParam().frontEnd == FrontEnd::CommandLine) {
        const auto before = hardening::snapshot(folder.root);
        QStringList args;
        if (folder.cliCrop) args << QStringLiteral("--crop");
        if (folder.cliDashDash) args << QStringLiteral("--");
        args << folder.cliFolder << flat << tilt;
        const runs::Run run = runs::runProgram(args, {.workingFolder = folder.cliWorkingFolder});
        ASSERT_FALSE(run.timedOut);
        ASSERT_FALSE(run.crashed) << run.err.toStdString();
        EXPECT_EQ(hardening::differences(before, hardening::snapshot(folder.root)), "");
        switch (row().outcome) {
            case Outcome::Assembles:
                EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
                // A link that leads nowhere is named with the system's reason,
                // anything else that is no file with what it is.
                EXPECT_EQ(run.err, row().reason.isEmpty()
                                       ? QString()
                                       : QStringLiteral("tessarine-assemble: ") + row().reason +
                                             (row().reason.contains(QStringLiteral("leads nowhere"))
                                                  ? QStringLiteral(": ") + programsReason(ENOENT)
                                                  : QString()) +
                                             QStringLiteral(", left out\n"));
                if (row().variantCells) expectVariantCells(QImage(tilt));
                return;
            case Outcome::FrameFails:
            case Outcome::SizeRefused:
                EXPECT_EQ(run.exitCode, 1);
                // Qt's image readers may warn first; the program's own line comes last.
                EXPECT_TRUE(run.err.endsWith('\n') &&
                            run.err.trimmed()
                                .section(QLatin1Char('\n'), -1)
                                .startsWith(QStringLiteral("tessarine-assemble: ") + reasonFor()))
                    << run.err.toStdString();
                break;
            case Outcome::CountFails:
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_TRUE(run.err.contains(row().reason)) << run.err.toStdString();
                break;
        }
        EXPECT_EQ(
            QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList());
        return;
    }

    hardening::WindowRig rig;
    rig.controls().openFolder(folder.frames);
    if (folder.afterListing) folder.afterListing();
    ASSERT_FALSE(HasFatalFailure());
    const auto before = hardening::snapshot(folder.root);
    if (row().outcome == Outcome::CountFails) {
        EXPECT_FALSE(rig.controls().cmdDraw->isEnabled());
        EXPECT_EQ(rig.controls().statusText(), "No valid input specified.");
        EXPECT_EQ(rig.controls().statusColour(), app_fixtures::red);
        EXPECT_EQ(hardening::differences(before, hardening::snapshot(folder.root)), "");
        return;
    }
    ASSERT_TRUE(rig.controls().cmdDraw->isEnabled()) << rig.controls().statusText().toStdString();
    const QString err = rig.click(rig.controls().cmdDraw);
    EXPECT_EQ(hardening::differences(before, hardening::snapshot(folder.root)), "");
    if (row().outcome == Outcome::Assembles || row().outcome == Outcome::SizeRefused) {
        EXPECT_EQ(rig.messages(), QStringList());
        EXPECT_EQ(rig.controls().statusText(), "Draw Success!") << err.toStdString();
        EXPECT_TRUE(rig.controls().cmdSave->isEnabled());
        if (row().variantCells) expectVariantCells(rig.window().tiltSheet().image());
        return;
    }
    EXPECT_EQ(rig.messages(), QStringList{"Draw failure, action aborted!"});
    EXPECT_TRUE(err.contains(QStringLiteral("Draw failed: ") + reasonFor())) << err.toStdString();
    EXPECT_EQ(rig.controls().statusText(), "No valid input specified.");
    EXPECT_EQ(rig.controls().statusColour(), app_fixtures::red);
    EXPECT_FALSE(rig.controls().cmdDraw->isEnabled());
    EXPECT_FALSE(rig.controls().cmdSave->isEnabled());
}

// Qt's reader gives a top-down BMP's size with a negative height; the check
// judges frames by the decoded picture, so 36x36 top-down frames pass.
TEST(FrameCheckOfTopDownFrames, JudgesTheDecodedSize) {
    QTemporaryDir root;
    const QString frames = root.filePath(QStringLiteral("frames"));
    fixtures::writeFrameSet(frames);
    for (const int bits : {8, 24}) {
        fixtures::BmpBytes bmp;
        bmp.width = cellSize;
        bmp.height = -cellSize;
        bmp.bitCount = quint16(bits);
        if (bits == 8) bmp.palette = QList<QRgb>(256, qRgb(9, 99, 199));
        bmp.pixels = fixtures::packedRows(cellSize, cellSize, bits, true,
                                          [](int x, int y) { return quint32(x + y); });
        fixtures::writeBytes(frames + QLatin1Char('/') + fixtures::frameName(bits), bmp.file());
    }
    const runs::Run run = runs::runProgram({QStringLiteral("--check"), frames});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out, QDir::toNativeSeparators(frames) + QStringLiteral(": would assemble\n"));
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTest, ::testing::ValuesIn(params()),
                         [](const auto& p) { return hardening::caseName(p.param); });

}  // namespace
