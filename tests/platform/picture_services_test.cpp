// SPDX-License-Identifier: MIT
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/bmp_writer.h"
#include "platform/entry_identity.h"
#include "platform/picture_loader.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/shown_name.h"
#include "platform/work_surface.h"
#include "support/file_faults.h"
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"

namespace {

// qRgb sets the alpha to 255, so comparing a pixel with this also requires it to be opaque.
const QRgb black = qRgb(0, 0, 0);
const QRgb marker = qRgb(255, 0, 255);

// Every pixel its own colour, so a shifted, scaled or cut copy shows.
QImage pattern(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y) {
        // Red follows x, green follows y and blue mixes both: pixel (10, 20) becomes (10, 20, 70).
        // The channels wrap, so colours are distinct within 256x256 pixels and repeat beyond that.
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x + 3 * y) % 256));
    }
    return image;
}

// First pixel at which actual differs from expected(x, y), or empty.
std::string difference(const QImage& actual, const std::function<QRgb(int, int)>& expected) {
    // Only the pixels of actual are visited. A wrong size is not reported as such, and an image
    // without pixels gives the empty string, so size needs a check of its own.
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            // The whole QRgb is compared, alpha included.
            if (actual.pixel(x, y) != expected(x, y)) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return {};
}

using fixtures::folderEntries;
using fixtures::readBytes;

TEST(WorkSurface, IsBlackUntilAPictureIsShown) {
    const WorkSurface work(QSize(36, 36));
    const QImage image = work.image();
    EXPECT_EQ(image.size(), QSize(36, 36));
    EXPECT_EQ(difference(image, [](int, int) { return black; }), "");
}

TEST(WorkSurface, ShowsTheTopLeftOfAnyPictureOverBlack) {
    struct Case {
        int w;
        int h;
    };
    // The sizes cover an exact fit, larger and smaller both ways, too wide but too short, too
    // narrow but too tall, and far larger. For 50x10 the result holds the picture's first 36
    // columns in rows 0 to 9 and black from row 10 down.
    for (const Case c :
         {Case{36, 36}, Case{40, 40}, Case{20, 20}, Case{50, 10}, Case{1, 60}, Case{1000, 1000}}) {
        const QImage picture = pattern(c.w, c.h);
        WorkSurface work(QSize(36, 36));
        work.show(pattern(40, 40));  // the picture before must not show through
        work.show(picture);
        const QImage image = work.image();
        // The size is asserted before the pixels because difference() would accept an image that
        // is too small.
        ASSERT_EQ(image.size(), QSize(36, 36));
        EXPECT_FALSE(image.hasAlphaChannel());
        EXPECT_EQ(difference(image,
                             [&](int x, int y) {
                                 return x < c.w && y < c.h ? picture.pixel(x, y) : black;
                             }),
                  "")
            << c.w << "x" << c.h;
    }
}

TEST(WorkSurface, KeepsTheColoursOfIndexedPictures) {
    QImage indexed(36, 36, QImage::Format_Indexed8);
    // The colour table has to come first: on an Indexed8 image setPixel takes an index and refuses
    // one the table does not hold.
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(200, 150, 100)});
    for (int y = 0; y < 36; ++y) {
        // The indices form a one-pixel checkerboard, so copying indices as if they were colours,
        // or swapping the two entries, would show.
        for (int x = 0; x < 36; ++x) indexed.setPixel(x, y, uint((x + y) % 2));
    }
    WorkSurface work(QSize(36, 36));
    work.show(indexed);
    EXPECT_EQ(difference(work.image(),
                         [](int x, int y) {
                             return (x + y) % 2 ? qRgb(200, 150, 100) : qRgb(10, 20, 30);
                         }),
              "");
}

TEST(WorkSurface, ComposesTranslucentPicturesOverBlack) {
    for (const auto format :
         {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888}) {
        // The pixels are set in plain ARGB32, where setPixel takes unpremultiplied values, and
        // converted afterwards. All three formats thus start from the same colours.
        QImage picture(3, 1, QImage::Format_ARGB32);
        picture.setPixel(0, 0, qRgba(200, 100, 40, 0));
        picture.setPixel(1, 0, qRgba(200, 100, 40, 128));
        picture.setPixel(2, 0, qRgba(200, 100, 40, 255));
        WorkSurface work(QSize(36, 36));
        work.show(picture.convertToFormat(format));
        const QImage image = work.image();
        EXPECT_FALSE(image.hasAlphaChannel());
        // Fully transparent still carries (200, 100, 40) in the ARGB32 source; none of that may
        // reach the result.
        EXPECT_EQ(image.pixel(0, 0), black) << format;
        const QRgb half = image.pixel(1, 0);
        EXPECT_EQ(qAlpha(half), 255);
        // Over black a channel becomes value * alpha / 255: 200 * 128 / 255 is about 100.4, and
        // the others come to 50.2 and 20.1. The tolerance of 1 leaves room for rounding, which may
        // differ between formats.
        EXPECT_NEAR(qRed(half), 100, 1) << format;
        EXPECT_NEAR(qGreen(half), 50, 1) << format;
        EXPECT_NEAR(qBlue(half), 20, 1) << format;
        EXPECT_EQ(image.pixel(2, 0), qRgb(200, 100, 40)) << format;
        // The picture is 3 pixels wide, so x = 3 is the first one it does not cover.
        EXPECT_EQ(image.pixel(3, 0), black);
    }
}

TEST(SheetSurface, StartsBlackAtItsSize) {
    const SheetSurface sheet(QSize(360, 1440));
    EXPECT_EQ(sheet.size(), QSize(360, 1440));
    EXPECT_EQ(difference(sheet.image(), [](int, int) { return black; }), "");
}

TEST(SheetSurface, PaintReplacesPixelsWithoutBlending) {
    QImage translucent(2, 1, QImage::Format_ARGB32);
    translucent.setPixel(0, 0, qRgba(200, 100, 40, 0));
    translucent.setPixel(1, 0, qRgba(10, 20, 30, 255));
    QImage result[2];
    int k = 0;
    // The same picture is painted over two different grounds. If any of the ground were blended
    // in, the two results would differ at the transparent pixel.
    for (const QRgb ground : {marker, qRgb(255, 255, 255)}) {
        QImage fill(4, 1, QImage::Format_RGB32);
        fill.fill(ground);
        SheetSurface sheet(QSize(4, 1));
        sheet.paint(fill, 0, 0);
        // Painted at x = 1, the two pixels land on 1 and 2; pixels 0 and 3 lie just outside and
        // must keep the ground.
        sheet.paint(translucent, 1, 0);
        EXPECT_EQ(sheet.image().pixel(0, 0), ground);
        EXPECT_EQ(sheet.image().pixel(2, 0), qRgb(10, 20, 30));
        EXPECT_EQ(sheet.image().pixel(3, 0), ground);
        EXPECT_EQ(qAlpha(sheet.image().pixel(1, 0)), 255);
        // copy() gives the result pixels of its own, since the sheet is gone at the end of this
        // pass.
        result[k++] = sheet.image().copy();
    }
    // What was under the translucent pixel does not show through.
    EXPECT_EQ(result[0].pixel(1, 0), result[1].pixel(1, 0));
    // The first pass had marker as its ground, so finding marker here would mean the transparent
    // pixel was skipped rather than replaced.
    EXPECT_NE(result[0].pixel(1, 0), marker);
}

TEST(SheetSurface, PaintIsClippedAtTheEdges) {
    struct Case {
        int x;
        int y;
        int w;
        int h;
    };
    // On a 360x144 sheet, (324, 108) ends exactly in the corner, while (340, 130) keeps 20 columns
    // and 14 rows. At x = -36, x = 360 and y = 144 the image only touches the edge and nothing may
    // change. The 400x200 image covers the whole sheet, and the last case puts x close to the
    // smallest int.
    const std::vector<Case> cases = {
        {0, 0, 36, 36},       {324, 108, 36, 36},       {340, 130, 36, 36}, {-10, -5, 36, 36},
        {-36, 0, 36, 36},     {360, 0, 36, 36},         {0, 144, 36, 36},   {-5, -5, 400, 200},
        {100, -100, 36, 300}, {-2147483600, 0, 36, 36},
    };
    for (const Case& c : cases) {
        const QImage image = pattern(c.w, c.h);
        SheetSurface sheet(QSize(360, 144));
        QImage fill(360, 144, QImage::Format_RGB32);
        fill.fill(marker);
        sheet.paint(fill, 0, 0);
        sheet.paint(image, c.x, c.y);
        EXPECT_EQ(difference(sheet.image(),
                             [&](int px, int py) {
                                 // 64 bits are needed for the last case: from px = 48 on, px +
                                 // 2147483600 no longer fits in an int.
                                 const qint64 ix = qint64(px) - c.x;
                                 const qint64 iy = qint64(py) - c.y;
                                 const bool inside = ix >= 0 && iy >= 0 && ix < c.w && iy < c.h;
                                 // Narrowing back to int is fine here, because inside has already
                                 // bounded both values by the image's size.
                                 return inside ? image.pixel(int(ix), int(iy)) : marker;
                             }),
                  "")
            << "at (" << c.x << ", " << c.y << ") size " << c.w << "x" << c.h;
    }
}

// Each test gets a fresh temporary folder, which QTemporaryDir removes with the fixture. Tests can
// therefore compare the complete folder listing to find files left behind.
class BmpWriterTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a folder
    // that was not created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    // Runs a save that must fail and checks the error names the path.
    void expectSaveFails(const QImage& image, const QString& path) {
        // Only PlatformError is caught. Any other exception leaves the helper and fails the test
        // through gtest.
        try {
            BmpWriter::save(image, path);
            ADD_FAILURE() << "saved " << path.toStdString();
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), path);
            // The message is searched for the path as ShownName renders it, whereas file() must
            // return the path unchanged.
            EXPECT_TRUE(e.message().contains(ShownName::of(path))) << e.message().toStdString();
            EXPECT_FALSE(e.reason().isEmpty());
        }
    }

    QTemporaryDir dir;
};

TEST_F(BmpWriterTest, WritesABmpAtExactlyThePathWhateverItsExtension) {
    const QImage sheet = pattern(360, 144);
    for (const QString& name : {QStringLiteral("flat.bmp"), QStringLiteral("flat.png"),
                                QStringLiteral("flat"), QStringLiteral("FLAT.BMP")}) {
        BmpWriter::save(sheet, at(name));
        // The signature is read from the raw bytes, so this check does not depend on how Qt
        // detects a format.
        EXPECT_TRUE(readBytes(at(name)).startsWith("BM")) << name.toStdString();
        QImageReader reader(at(name));
        EXPECT_EQ(reader.format(), "bmp") << name.toStdString();
        const QImage back = reader.read();
        ASSERT_EQ(back.size(), sheet.size());
        EXPECT_EQ(difference(back, [&](int x, int y) { return sheet.pixel(x, y); }), "");
    }
    // FLAT.BMP is flat.bmp again where the folder ignores letter case (Windows).
    const std::optional<bool> apart = EntryIdentity::tellsCaseApart(dir.path());
    // An empty answer means the folder's case rule could not be told, and the count expected below
    // would then have no basis.
    ASSERT_TRUE(apart.has_value());
    EXPECT_EQ(folderEntries(dir.path()).size(), *apart ? 4 : 3);
}

TEST_F(BmpWriterTest, SavingOverAFileReplacesIt) {
    const QString path = at(QStringLiteral("tilt.bmp"));
    fixtures::writeBytes(path, QByteArray(600000, 'x'));  // longer than the new file
    const QImage sheet = pattern(360, 1440);
    BmpWriter::save(sheet, path);
    // The file must equal encode()'s output byte for byte, which ties save() to the encoding that
    // a later test compares with Qt's.
    EXPECT_EQ(readBytes(path), BmpWriter::encode(sheet));
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"tilt.bmp"}));
}

TEST_F(BmpWriterTest, TargetThatIsNoFileIsRefusedAndLeftAlone) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.bmp")));
    const QImage sheet = pattern(36, 36);
    // The parent folder does not exist, and the listing at the end shows that the save did not
    // create it.
    expectSaveFails(sheet, at(QStringLiteral("missing/flat.bmp")));
    expectSaveFails(sheet, at(QStringLiteral("folder.bmp")));
    QStringList left{QStringLiteral("folder.bmp")};
#ifndef _WIN32
    // A FIFO is POSIX's: Windows keeps none in a folder.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at(QStringLiteral("fifo.bmp"))).constData(), 0600), 0);
    // A blocking open of a FIFO for writing waits for a reader. There is none here, so a save that
    // opened it that way would hang instead of failing.
    expectSaveFails(sheet, at(QStringLiteral("fifo.bmp")));
    // The list comparison depends on order, and "fifo.bmp" sorts before "folder.bmp".
    left.prepend(QStringLiteral("fifo.bmp"));
#endif
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("folder.bmp"))).isDir());
    EXPECT_TRUE(QDir(at(QStringLiteral("folder.bmp"))).isEmpty());
    EXPECT_EQ(folderEntries(dir.path()), left);
}

#ifdef _WIN32
// Windows has no file-size limit of a process's own: the writes stop through
// the table of calls instead.
using FileSizeLimit = fixtures::WriteLimit;
#else
using fixtures::FileSizeLimit;
#endif

TEST_F(BmpWriterTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const QString path = at(QStringLiteral("tilt.bmp"));
    const QByteArray old("the earlier sheet");
    fixtures::writeBytes(path, old);
    {
        // As a full disk does: the file system takes the first 4 KiB and no more.
        const FileSizeLimit limit(4096);
        // The sheet has 518400 pixels, so its encoding runs far past 4096 bytes and the write
        // breaks off midway. The inner block ends the limit's life before the checks below.
        expectSaveFails(pattern(360, 1440), path);
    }
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"tilt.bmp"}));
}

TEST_F(BmpWriterTest, ImageThatCannotBeEncodedLeavesTheOldFile) {
    const QString path = at(QStringLiteral("flat.bmp"));
    const QByteArray old("the earlier sheet");
    fixtures::writeBytes(path, old);
    // A null image has no pixels to encode; the failure must come without touching the target.
    expectSaveFails(QImage(), path);
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"flat.bmp"}));
}

// Sheets are encoded without QImageWriter; the bytes must be the ones it writes,
// row padding and resolution included.
TEST_F(BmpWriterTest, EncodesSheetsAsQtsOwnWriterDoes) {
    struct Case {
        int width;
        int height;
        int dotsPerMeter;  // 0: the image's default
    };
    // BMP rows are padded to a multiple of 4 bytes. At 3 bytes a pixel, width 360 needs no
    // padding, 37 needs 1 byte (111 to 112), 38 needs 2 (114 to 116) and 39 needs 3 (117 to 120).
    for (const Case c : {Case{360, 1440, 0}, Case{360, 144, 0}, Case{1, 1, 0}, Case{37, 3, 0},
                         Case{38, 2, 0}, Case{39, 5, 2000}}) {
        QImage image = pattern(c.width, c.height);
        if (c.dotsPerMeter != 0) {
            image.setDotsPerMeterX(c.dotsPerMeter);
            // The vertical value differs by one, so swapping the two resolutions would change the
            // bytes.
            image.setDotsPerMeterY(c.dotsPerMeter + 1);
        }
        QByteArray qt;
        QBuffer buffer(&qt);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "bmp").write(image));
        EXPECT_EQ(BmpWriter::encode(image), qt) << c.width << "x" << c.height;
    }
}

TEST(PictureLoader, LoadsWhatTheContentSaysWhateverTheName) {
    QTemporaryDir dir;
    const QImage picture = pattern(36, 36);
    const QString png = dir.path() + QStringLiteral("/frame.bmp");
    // The format is named explicitly because save() would otherwise choose BMP from the extension.
    ASSERT_TRUE(picture.save(png, "PNG"));
    const QImage loaded = PictureLoader::load(png);
    EXPECT_EQ(difference(loaded, [&](int x, int y) { return picture.pixel(x, y); }), "");
}

TEST(PictureLoader, RefusesWhatIsNoPictureFile) {
    QTemporaryDir dir;
    const auto at = [&](const char* name) {
        return dir.path() + QLatin1Char('/') + QLatin1String(name);
    };
    QByteArray bmp = BmpWriter::encode(pattern(36, 36));
    fixtures::writeBytes(at("empty.bmp"), QByteArray());
    fixtures::writeBytes(at("garbage.bmp"), QByteArray("no picture here at all"));
    // A BMP's file header and info header take 14 + 40 = 54 bytes, so 40 bytes end inside the
    // second one.
    fixtures::writeBytes(at("header.bmp"), bmp.left(40));
    // Here the headers are whole and only pixel data is missing, so a check of the header alone
    // would let it pass.
    fixtures::writeBytes(at("half.bmp"), bmp.left(bmp.size() / 2));
    QByteArray huge = bmp;  // a header that claims 100000x100000 pixels
    // Width and height are little-endian 32-bit values at offsets 18 and 22, after the 14-byte
    // file header and the 4-byte size of the info header. Writing through data() detaches the
    // copy, so bmp stays as it was.
    qToLittleEndian<qint32>(100000, huge.data() + 18);
    qToLittleEndian<qint32>(100000, huge.data() + 22);
    fixtures::writeBytes(at("huge.bmp"), huge);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.bmp")));
    std::vector<const char*> names{"missing.bmp", "empty.bmp",  "garbage.bmp", "header.bmp",
                                   "half.bmp",    "folder.bmp", "huge.bmp"};
#ifndef _WIN32
    // A FIFO and a device behind a link are POSIX's.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo.bmp")).constData(), 0600), 0);
    // Reading /dev/zero never reaches an end, so a loader that read the whole file first would not
    // return.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), at("zero.bmp")));
    // The names are added only where the entries were made; elsewhere they would merely repeat the
    // missing-file case.
    names.insert(names.end(), {"fifo.bmp", "zero.bmp"});
#endif

    for (const char* name : names) {
        try {
            const QImage image = PictureLoader::load(at(name));
            ADD_FAILURE() << name << " loaded as " << image.width() << "x" << image.height();
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), at(name));
            EXPECT_FALSE(e.reason().isEmpty()) << name;
        }
    }
}

// A frame's name and a header that passes, yet more than any frame needs:
// refused before the pixels are allocated.
TEST(PictureLoader, RefusesWhatWouldTakeMoreMemoryThanAFrameMay) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        // It returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only
        // this function, and the row still goes on to load.
        std::function<void(const QString& path)> make;
        QString reason;
    };
    const std::vector<Row> rows = {
        // A frame's header at the start of 100 MiB, sparse so the test writes 4 KB.
        {"sparse.bmp",
         [](const QString& path) {
             fixtures::writeBytes(path, BmpWriter::encode(pattern(36, 36)));
             QFile file(path);
             // resize() extends the file without writing data. The new size, 100 * 1024 * 1024 =
             // 104857600, is the number the expected reason quotes.
             ASSERT_TRUE(file.resize(qint64(100) * 1024 * 1024));
         },
         QStringLiteral("the file is too large (104857600 bytes) to be a frame")},
        // Within the side bound, yet 72 MB decoded at 16 bits a channel: only the
        // limit set on Qt's reader refuses it. Flat, so it compresses to little.
        // Qt names the limit in a warning of its own; its error is the generic one.
        {"deep.bmp",
         [](const QString& path) {
             // RGBA64 takes 8 bytes a pixel, and 3000 * 3000 * 8 = 72000000.
             QImage image(3000, 3000, QImage::Format_RGBA64);
             image.fill(qRgb(40, 80, 120));
             ASSERT_TRUE(image.save(path, "PNG"));
         },
         QStringLiteral("Unable to read image data")},
    };
    for (const Row& row : rows) {
        const QString path = dir.filePath(QLatin1String(row.name));
        row.make(path);
        try {
            const QImage image = PictureLoader::load(path);
            ADD_FAILURE() << row.name << " loaded as " << image.width() << "x" << image.height();
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), path);
            // The exact text shows which check refused the file; a refusal for another reason
            // would fail the row.
            EXPECT_EQ(e.reason(), row.reason) << row.name;
        }
    }
}

}  // namespace
