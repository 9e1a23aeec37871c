// SPDX-License-Identifier: MIT
// BmpBitFields on each kind of header: which BMPs have masks to mend, which
// masks are narrowed before Qt decodes them, and how a narrow channel's
// decoded value is repeated to eight bits after.

#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "platform/bmp_bit_fields.h"
#include "support/bmp_bytes.h"

namespace {

using Masks = std::array<quint32, 4>;

struct BitFieldsCase {
    const char* name;
    quint16 bitCount = 24;
    quint32 compression = 0;
    Masks masks = {};
    quint32 infoSize = 40;
    int cutTo = -1;          // the file's bytes cut short to this many
    bool recognised = true;  // of() gives masks
    Masks narrowed = {};     // as narrowed() leaves them in the file; ignored without masks in it
    QRgb decoded = 0;        // a pixel as Qt decodes it
    QRgb expanded = 0;       // and as expanded() gives it
};

void PrintTo(const BitFieldsCase& c, std::ostream* os) { *os << c.name; }

QByteArray bytesOf(const BitFieldsCase& c) {
    fixtures::BmpBytes bmp;
    bmp.width = 1;
    bmp.height = 1;
    bmp.bitCount = c.bitCount;
    bmp.compression = c.compression;
    bmp.masks = c.masks;
    bmp.infoSize = c.infoSize;
    bmp.pixels = QByteArray(4, '\0');
    QByteArray bytes = bmp.file();
    if (c.cutTo >= 0) bytes.truncate(c.cutTo);
    return bytes;
}

constexpr int masksAt = 14 + 40;

class BmpBitFieldsTable : public ::testing::TestWithParam<BitFieldsCase> {};

TEST_P(BmpBitFieldsTable, MendsWhatQtsReleasesDecodeApart) {
    const BitFieldsCase& c = GetParam();
    const QByteArray bytes = bytesOf(c);
    const std::optional<BmpBitFields> fields = BmpBitFields::of(bytes);
    ASSERT_EQ(fields.has_value(), c.recognised);
    if (!fields) return;

    const QByteArray narrowed = fields->narrowed(bytes);
    ASSERT_EQ(narrowed.size(), bytes.size());
    if (c.compression == 3) {
        const int count = c.infoSize == 40 ? 3 : 4;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(qFromLittleEndian<quint32>(narrowed.constData() + masksAt + 4 * i),
                      c.narrowed[size_t(i)])
                << "mask " << i;
        }
        EXPECT_EQ(narrowed.left(masksAt), bytes.left(masksAt));
        EXPECT_EQ(narrowed.mid(masksAt + 4 * count), bytes.mid(masksAt + 4 * count));
    } else {
        EXPECT_EQ(narrowed, bytes);
    }

    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, c.decoded);
    const QImage out = fields->expanded(image);
    EXPECT_EQ(out.size(), image.size());
    EXPECT_EQ(out.pixel(0, 0), c.expanded)
        << std::hex << "got " << out.pixel(0, 0) << ", expected " << c.expanded;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BmpBitFieldsTable,
    ::testing::Values(
        BitFieldsCase{.name = "TwentyFourBits", .bitCount = 24, .recognised = false},
        BitFieldsCase{.name = "RunLengths", .bitCount = 8, .compression = 1, .recognised = false},
        // Bit fields in a header between the plain one and V4 are read as Qt reads them.
        BitFieldsCase{.name = "AV3Header",
                      .bitCount = 16,
                      .compression = 3,
                      .masks = {0xf800, 0x07e0, 0x001f, 0},
                      .infoSize = 56,
                      .recognised = false},
        BitFieldsCase{.name = "MasksCutShort",
                      .bitCount = 16,
                      .compression = 3,
                      .masks = {0xf800, 0x07e0, 0x001f, 0},
                      .cutTo = masksAt + 8,
                      .recognised = false},
        BitFieldsCase{
            .name = "AHeaderCutShort", .bitCount = 16, .cutTo = masksAt - 1, .recognised = false},
        // Plain 16 bits are 5-5-5; a channel of 31 is white on every release.
        BitFieldsCase{.name = "Plain16",
                      .bitCount = 16,
                      .decoded = qRgba(0xf8, 0x80, 0x08, 0xff),
                      .expanded = qRgba(0xff, 0x84, 0x08, 0xff)},
        BitFieldsCase{.name = "BitFields565",
                      .bitCount = 16,
                      .compression = 3,
                      .masks = {0xf800, 0x07e0, 0x001f, 0},
                      .narrowed = {0xf800, 0x07e0, 0x001f, 0},
                      .decoded = qRgba(0xf8, 0x80, 0x08, 0xff),
                      .expanded = qRgba(0xff, 0x82, 0x08, 0xff)},
        BitFieldsCase{.name = "V4With4444",
                      .bitCount = 16,
                      .compression = 3,
                      .masks = {0x0f00, 0x00f0, 0x000f, 0xf000},
                      .infoSize = 108,
                      .narrowed = {0x0f00, 0x00f0, 0x000f, 0xf000},
                      .decoded = qRgba(0xf0, 0x80, 0x10, 0x10),
                      .expanded = qRgba(0xff, 0x88, 0x11, 0x11)},
        BitFieldsCase{.name = "EightBitsEach",
                      .bitCount = 32,
                      .compression = 3,
                      .masks = {0xff0000, 0x00ff00, 0x0000ff, 0},
                      .narrowed = {0xff0000, 0x00ff00, 0x0000ff, 0},
                      .decoded = qRgba(0x12, 0x34, 0x56, 0xff),
                      .expanded = qRgba(0x12, 0x34, 0x56, 0xff)},
        // Ten bits: the top eight of each are kept, and decode alike everywhere.
        BitFieldsCase{.name = "TenBitsEach",
                      .bitCount = 32,
                      .compression = 3,
                      .masks = {0x3ff00000, 0x000ffc00, 0x000003ff, 0},
                      .narrowed = {0x3fc00000, 0x000ff000, 0x000003fc, 0},
                      .decoded = qRgba(0x12, 0x34, 0x56, 0xff),
                      .expanded = qRgba(0x12, 0x34, 0x56, 0xff)},
        // 9-3-4: the wide one narrowed, the narrow ones repeated.
        BitFieldsCase{.name = "NineThreeFour",
                      .bitCount = 16,
                      .compression = 3,
                      .masks = {0xff80, 0x0070, 0x000f, 0},
                      .narrowed = {0xff00, 0x0070, 0x000f, 0},
                      .decoded = qRgba(0x80, 0xa0, 0x70, 0xff),
                      .expanded = qRgba(0x80, 0xb6, 0x77, 0xff)},
        // A mask whose bits lie apart is read differently by each release; it is left alone.
        BitFieldsCase{.name = "AMaskWithGaps",
                      .bitCount = 16,
                      .compression = 3,
                      .masks = {0xaa00, 0x00f0, 0x000f, 0},
                      .narrowed = {0xaa00, 0x00f0, 0x000f, 0},
                      .decoded = qRgba(0x80, 0x80, 0x80, 0xff),
                      .expanded = qRgba(0x80, 0x88, 0x88, 0xff)}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
