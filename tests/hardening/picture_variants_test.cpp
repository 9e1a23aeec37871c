// SPDX-License-Identifier: MIT
// Every way of storing a frame that Qt reads: each loads with the pixels it
// holds and gives its cell opaque pixels; run-length data with gaps or cut
// short gives the same result every time or a clear error.

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "hardening_support.h"
#include "platform/picture_loader.h"
#include "platform/platform_error.h"
#include "platform/work_surface.h"
#include "sheet/sheet_layout.h"
#include "support/bmp_bytes.h"

namespace {

// The first (x, y) where two pictures differ, as text; empty when equal.
QString firstDifference(const QImage& actual, const QImage& expected) {
    if (actual.size() != expected.size()) {
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    }
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                return QStringLiteral("(%1, %2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'));
            }
        }
    }
    return {};
}

}  // namespace

namespace fixtures {
void PrintTo(const BmpVariant& v, std::ostream* os) { *os << v.name.toStdString(); }
}  // namespace fixtures

namespace {

class BmpVariantTest : public ::testing::TestWithParam<fixtures::BmpVariant> {};

TEST_P(BmpVariantTest, LoadsItsPixelsAndGivesAnOpaqueCell) {
    const auto& variant = GetParam();
    const QImage picture = PictureLoader::loadBytes(variant.bytes, variant.name);
    EXPECT_EQ(firstDifference(picture.convertToFormat(QImage::Format_ARGB32), variant.expected),
              "");

    WorkSurface work(workSurfaceSize);
    work.show(picture);
    QImage cell(cellSize, cellSize, QImage::Format_RGB32);
    for (int y = 0; y < cellSize; ++y) {
        for (int x = 0; x < cellSize; ++x) {
            cell.setPixel(x, y, qPremultiply(variant.expected.pixel(x, y)) | 0xff000000u);
        }
    }
    const QImage shown = work.image();
    EXPECT_FALSE(shown.hasAlphaChannel());
    EXPECT_EQ(firstDifference(shown, cell), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, BmpVariantTest, ::testing::ValuesIn(fixtures::bmpVariants()),
                         [](const auto& p) {
                             QString name = p.param.name;
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")),
                                          QStringLiteral("_"));
                             return name.toStdString();
                         });

fixtures::BmpBytes rle8(const QByteArray& data) {
    fixtures::BmpBytes bmp;
    bmp.width = 4;
    bmp.height = 4;
    bmp.bitCount = 8;
    bmp.compression = 1;
    bmp.palette = {qRgb(10, 20, 30), qRgb(200, 100, 50)};
    bmp.pixels = data;
    return bmp;
}

TEST(RunLengthBmp, PixelsTheDataSkipsTakeColourZeroEveryTime) {
    // Bottom row: skip two pixels with a delta, then two of colour 1; then the
    // bitmap ends, leaving the three rows above unwritten.
    const QByteArray data(
        "\x00\x02\x02\x00"
        "\x02\x01"
        "\x00\x01",
        8);
    const QByteArray bytes = rle8(data).file();
    const QImage first = PictureLoader::loadBytes(bytes, QStringLiteral("gaps.bmp"));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(PictureLoader::loadBytes(bytes, QStringLiteral("gaps.bmp")), first);
    }
    EXPECT_EQ(first.pixel(0, 3), qRgb(10, 20, 30));
    EXPECT_EQ(first.pixel(2, 3), qRgb(200, 100, 50));
    EXPECT_EQ(first.pixel(3, 0), qRgb(10, 20, 30));
}

TEST(RunLengthBmp, DataThatEndsBeforeTheBitmapDoesIsRefused) {
    const QByteArray rows(
        "\x04\x01\x00\x00"
        "\x04\x01\x00\x00"
        "\x04\x01\x00\x00"
        "\x04\x01\x00\x00",
        16);
    // Each cut ends inside the data: after a run, inside an escape, inside a run.
    for (const int cut : {8, 9, 11, 14}) {
        try {
            PictureLoader::loadBytes(rle8(rows.left(cut)).file(), QStringLiteral("cut.bmp"));
            ADD_FAILURE() << "cut at " << cut << " loaded";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.reason(), "truncated BMP file: its pixel data ends early") << cut;
        }
    }
    // All four rows, with or without the end-of-bitmap mark, load.
    EXPECT_NO_THROW(PictureLoader::loadBytes(rle8(rows).file(), QStringLiteral("whole.bmp")));
    EXPECT_NO_THROW(PictureLoader::loadBytes(rle8(rows + QByteArray("\x00\x01", 2)).file(),
                                             QStringLiteral("whole.bmp")));
}

// The largest file a frame may be: 4096x4096 pixels of four bytes, past its
// headers. Its pixel data is a hole in a sparse file, so it takes no disk.
TEST(FrameAtTheSizeBound, LoadsFromThe32BitFileOfItsSize) {
    constexpr int side = PictureLoader::maxFrameSide;
    fixtures::BmpBytes bmp;
    bmp.width = side;
    bmp.height = side;
    bmp.bitCount = 32;
    const QByteArray header = bmp.file();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bound.bmp"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(header), header.size());
    ASSERT_TRUE(file.resize(header.size() + qint64(side) * side * 4));
    file.close();

    const QImage picture = PictureLoader::load(path);
    EXPECT_EQ(picture.size(), QSize(side, side));
    EXPECT_EQ(picture.pixel(side - 1, side - 1), qRgb(0, 0, 0));
}

}  // namespace
