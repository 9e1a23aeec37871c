// SPDX-License-Identifier: MIT
// Every way of storing a frame that Qt reads: each loads with the pixels it
// holds and gives its cell opaque pixels; run-length data with gaps or cut
// short gives the same result every time or a clear error.

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <vector>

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

// One pixel of packed channels, and the colour every Qt release must give it:
// a channel of n bits has its bits repeated to fill 8 (5 bits: (v << 3) |
// (v >> 2), 6 bits: (v << 2) | (v >> 4), 4 bits: (v << 4) | v); one of more
// than 8 bits keeps its top 8.
struct ChannelCase {
    const char* name;
    quint16 bitCount;
    std::array<quint32, 4> masks;  // none: plain data; an alpha mask: in a V4 header
    quint32 value;
    QRgb expected;
};

TEST(BitFieldChannels, ComeOutAsTheirBitsRepeated) {
    const std::vector<ChannelCase> cases = {
        {"plain 16 bits, 5 a channel", 16, {}, 4u << 10 | 16u << 5 | 31u, qRgb(0x21, 0x84, 0xff)},
        {"565", 16, {0xf800, 0x07e0, 0x001f, 0}, 1u << 11 | 33u << 5 | 2u, qRgb(0x08, 0x86, 0x10)},
        {"4444 with alpha",
         16,
         {0x0f00, 0x00f0, 0x000f, 0xf000},
         0x1234,
         qRgba(0x22, 0x33, 0x44, 0x11)},
        {"1555 with alpha",
         16,
         {0x7c00, 0x03e0, 0x001f, 0x8000},
         0x8000u | 1u << 10,
         qRgba(0x08, 0x00, 0x00, 0xff)},
        {"934",
         16,
         {0xff80, 0x0070, 0x000f, 0},
         0x101u << 7 | 5u << 4 | 9u,
         qRgb(0x80, 0xb6, 0x99)},
        {"10 bits in 32",
         32,
         {0x3ff00000, 0x000ffc00, 0x000003ff, 0},
         0x3ffu << 20 | 0x200u << 10 | 3u,
         qRgb(0xff, 0x80, 0x00)},
        {"8 bits in 32, unchanged",
         32,
         {0xff0000, 0xff00, 0xff, 0},
         0x123456,
         qRgb(0x12, 0x34, 0x56)},
    };
    for (const ChannelCase& c : cases) {
        fixtures::BmpBytes bmp;
        bmp.width = 1;
        bmp.height = 1;
        bmp.bitCount = c.bitCount;
        bmp.compression = c.masks[0] != 0 ? 3 : 0;
        bmp.masks = c.masks;
        bmp.infoSize = c.masks[3] != 0 ? 108 : 40;
        bmp.pixels =
            fixtures::packedRows(1, 1, c.bitCount, false, [&c](int, int) { return c.value; });
        const QImage picture = PictureLoader::loadBytes(bmp.file(), QString::fromLatin1(c.name));
        EXPECT_EQ(picture.convertToFormat(QImage::Format_ARGB32).pixel(0, 0), c.expected) << c.name;
    }
}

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
