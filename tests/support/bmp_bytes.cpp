// SPDX-License-Identifier: MIT
#include "support/bmp_bytes.h"

#include <algorithm>

namespace fixtures {

namespace {

// Builds BMP and PNG test files byte by byte, pairing each BMP with the picture a reader should
// get from it. bmpVariants() passes pixel formulas to indexed() or direct(), which fill a
// BmpBytes, take its stored rows from packedRows() or rleRows(), and let BmpBytes::file() join
// headers, colour table and pixels. The expected picture is painted from the formulas, not decoded
// from the bytes, so the stored value and the colour given for a pixel must be changed together.
// BMP fields are little-endian (put16, put32), PNG fields big-endian (put32be).
void put16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 v) {
    for (int shift = 0; shift < 32; shift += 8) out.append(char((v >> shift) & 0xff));
}

void put32be(QByteArray& out, quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xff));
}

// Counts from the start of the run, not of the buffer: five RLE8 indices take 5 bytes and five
// RLE4 indices take 3, so either gets one zero.
void padToEven(QByteArray& out, qsizetype from) {
    if ((out.size() - from) % 2 != 0) out.append('\0');
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        // Without uchar, a byte above 0x7f could sign-extend and disturb the upper 24 bits.
        crc ^= uchar(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, but the checksum covers type and data, so the two are joined
// first.
void pngChunk(QByteArray& out, const char* type, const QByteArray& data) {
    put32be(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    out.append(typed);
    put32be(out, crc32(typed));
}

// For i up to 15 every channel stays within 0..255; i = 10 gives (160, 95, 144).
QRgb palette16(int i) { return qRgb(i * 16, 255 - i * 16, (i * 40) % 256); }
QRgb palette256(int i) { return qRgb(i, 255 - i, (i * 7) % 256); }

QList<QRgb> paletteOf(int count, QRgb (*colour)(int)) {
    QList<QRgb> colours;
    for (int i = 0; i < count; ++i) colours.push_back(colour(i));
    return colours;
}

// A row of 38 pixels takes 5 bytes at 1 bit, 19 at 4, 38 at 8 and 114 at 24, all of which need
// padding; 16- and 32-bit rows need none.
constexpr int variantWidth = 38;
constexpr int variantHeight = 37;

QImage imageOf(const std::function<QRgb(int, int)>& colour) {
    QImage image(variantWidth, variantHeight, QImage::Format_ARGB32);
    for (int y = 0; y < variantHeight; ++y) {
        for (int x = 0; x < variantWidth; ++x) image.setPixel(x, y, colour(x, y));
    }
    return image;
}

// The index function must stay below 1 << bitCount, as the expected picture uses it unmasked.
// topDown does not reach rleRows(), which stores the bottom row first, so compressed variants pass
// false.
BmpVariant indexed(const QString& name, int bitCount, quint32 compression, bool topDown,
                   const std::function<quint8(int, int)>& index) {
    BmpBytes bmp;
    bmp.width = variantWidth;
    bmp.height = topDown ? -variantHeight : variantHeight;
    bmp.bitCount = quint16(bitCount);
    bmp.compression = compression;
    // The plus turns the lambda into a plain function pointer, giving the branches of the
    // conditional a common type.
    const auto colour = bitCount == 1
                            ? +[](int i) { return i ? qRgb(220, 200, 180) : qRgb(20, 30, 40); }
                        : bitCount == 4 ? &palette16
                                        : &palette256;
    bmp.palette = paletteOf(1 << bitCount, colour);
    bmp.pixels = compression == 0 ? packedRows(variantWidth, variantHeight, bitCount, topDown,
                                               [&](int x, int y) { return quint32(index(x, y)); })
                                  : rleRows(variantWidth, variantHeight, bitCount, index);
    return {name, bmp.file(), imageOf([&](int x, int y) { return colour(index(x, y)); })};
}

// value gives the bits as stored, colour the pixel they should be read as. The sizes in bmp are
// overwritten here; its bit count, masks and header size are kept.
BmpVariant direct(const QString& name, BmpBytes bmp, bool topDown,
                  const std::function<quint32(int, int)>& value,
                  const std::function<QRgb(int, int)>& colour) {
    bmp.width = variantWidth;
    bmp.height = topDown ? -variantHeight : variantHeight;
    bmp.pixels = packedRows(variantWidth, variantHeight, bmp.bitCount, topDown, value);
    return {name, bmp.file(), imageOf(colour)};
}

BmpBytes withBits(quint16 bitCount, quint32 compression = 0, std::array<quint32, 4> masks = {},
                  quint32 infoSize = 40) {
    BmpBytes bmp;
    bmp.bitCount = bitCount;
    bmp.compression = compression;
    bmp.masks = masks;
    bmp.infoSize = infoSize;
    return bmp;
}

}  // namespace

// Fields are written as they stand, without checking them against the pixels. Header and colour
// table are built first because the pixel offset depends on their lengths.
QByteArray BmpBytes::file() const {
    QByteArray info;
    put32(info, infoSize);
    // The 12-byte header has 16-bit sizes and no compression field, and its colour entries take
    // three bytes instead of four.
    if (infoSize == 12) {
        put16(info, quint32(width));
        put16(info, quint32(height));
        put16(info, 1);
        put16(info, bitCount);
    } else {
        put32(info, quint32(width));
        // A negative height goes out as two's complement: -37 becomes 0xffffffdb.
        put32(info, quint32(height));
        put16(info, 1);
        put16(info, bitCount);
        put32(info, compression);
        put32(info, quint32(pixels.size()));
        put32(info, 2835);
        put32(info, 2835);
        put32(info, quint32(palette.size()));
        put32(info, 0);
        // The 108 bytes are the 40 written so far, 16 of masks, 4 of colour space and 48 zeros.
        if (infoSize >= 108) {
            for (const quint32 m : masks) put32(info, m);
            put32(info, 0x73524742);                 // 'sRGB'
            info.append(QByteArray(36 + 12, '\0'));  // end points and gamma
        } else if (compression == 3) {
            // After a 40-byte header the masks are 12 extra bytes that infoSize does not count;
            // the offset below includes them through info.size().
            for (int i = 0; i < 3; ++i) put32(info, masks[size_t(i)]);
        }
    }
    QByteArray colours;
    for (const QRgb c : palette) {
        colours.append(char(qBlue(c)));
        colours.append(char(qGreen(c)));
        colours.append(char(qRed(c)));
        if (infoSize != 12) colours.append('\0');
    }
    // An 8-bit file with 256 colours has its pixels at 14 + 40 + 1024 = 1078.
    const qint64 start = 14 + info.size() + colours.size();
    QByteArray out("BM");
    put32(out, quint32(start + pixels.size()));
    put32(out, 0);
    // dataOffset changes only what the header says; the pixels still follow the colour table.
    put32(out, quint32(dataOffset >= 0 ? dataOffset : start));
    return out + info + colours + pixels;
}

QByteArray packedRows(int width, int height, int bitCount, bool topDown,
                      const std::function<quint32(int, int)>& value) {
    QByteArray out;
    for (int row = 0; row < height; ++row) {
        // value() takes picture coordinates, so only the order of the rows depends on topDown.
        const int y = topDown ? row : height - 1 - row;
        const qsizetype start = out.size();
        if (bitCount < 8) {
            quint32 acc = 0;
            int bits = 0;
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel ends up in the highest bits: 4-bit indices 3 and 10 make
                // 0x3a. bitCount has to divide 8, or the byte would not be complete at exactly 8
                // bits.
                acc = (acc << bitCount) | (value(x, y) & ((1u << bitCount) - 1));
                bits += bitCount;
                if (bits == 8) {
                    out.append(char(acc));
                    acc = 0;
                    bits = 0;
                }
            }
            // At 1 bit, 38 pixels leave 6 bits over, moved up by 2 so that they start at the top
            // of the byte.
            if (bits > 0) out.append(char(acc << (8 - bits)));
        } else {
            for (int x = 0; x < width; ++x) {
                const quint32 v = value(x, y);
                // Low byte first, so a colour 0xRRGGBB is stored as blue, green, red.
                for (int b = 0; b < bitCount / 8; ++b) out.append(char((v >> (8 * b)) & 0xff));
            }
        }
        while ((out.size() - start) % 4 != 0) out.append('\0');
    }
    return out;
}

QByteArray rleRows(int width, int height, int bitCount,
                   const std::function<quint8(int, int)>& index) {
    const bool four = bitCount == 4;
    QByteArray out;
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;
        int x = 0;
        // An absolute run needs at least three indices, since 0 followed by 0, 1 or 2 is an escape
        // code. In the RLE8 variant, row 36 starts 00 05, then five times 24 and a 00 of padding.
        if (y % 3 == 0 && width >= 3) {
            const int n = std::min(width, 5);
            out.append('\0');
            out.append(char(n));
            const qsizetype start = out.size();
            for (int i = 0; i < n; i += four ? 2 : 1) {
                if (four) {
                    // An odd count leaves the last low half-byte without a pixel; it is filled
                    // with 0.
                    const quint8 second = i + 1 < n ? index(i + 1, y) : 0;
                    out.append(char((index(i, y) << 4) | (second & 0x0f)));
                } else {
                    out.append(char(index(i, y)));
                }
            }
            padToEven(out, start);
            x = n;
        }
        while (x < width) {
            const quint8 v = index(x, y);
            // The count is one byte, hence the limit of 255; it counts pixels in RLE4 too.
            int run = 1;
            while (x + run < width && run < 255 && index(x + run, y) == v) ++run;
            out.append(char(run));
            // RLE4 alternates between the two halves of the byte, so both hold the index: 7 is
            // written as 0x77.
            out.append(char(four ? (v << 4) | (v & 0x0f) : v));
            x += run;
        }
        out.append('\0');
        out.append('\0');  // end of line
    }
    out.append('\0');
    out.append('\1');  // end of bitmap
    return out;
}

QList<BmpVariant> bmpVariants() {
    QList<BmpVariant> variants;
    variants.push_back(indexed(QStringLiteral("1-bit"), 1, 0, false,
                               [](int x, int y) { return quint8((x / 3 + y) % 2); }));
    variants.push_back(indexed(QStringLiteral("4-bit"), 4, 0, false,
                               [](int x, int y) { return quint8((x + 3 * y) % 16); }));
    variants.push_back(indexed(QStringLiteral("8-bit"), 8, 0, false,
                               [](int x, int y) { return quint8((x * 5 + y * 11) % 256); }));
    variants.push_back(indexed(QStringLiteral("8-bit top-down"), 8, 0, true,
                               [](int x, int y) { return quint8((x * 5 + y * 11) % 256); }));
    variants.push_back(indexed(QStringLiteral("RLE8"), 8, 1, false,
                               [](int x, int y) { return quint8((x / 5 * 3 + y) % 256); }));
    // Equal indices come in threes while the absolute run takes five pixels, so on those rows the
    // first encoded run is a single pixel.
    variants.push_back(indexed(QStringLiteral("RLE4"), 4, 2, false,
                               [](int x, int y) { return quint8((x / 3 + y) % 16); }));

    // 16 bits: five bits a channel (six for green with bit fields). A channel
    // of n bits is read as Qt 6.8 reads it, its bits repeated to fill 8; one of
    // more than 8 bits gives its top 8.
    const auto bits3 = [](int v) { return (v << 5) | (v << 2) | (v >> 1); };
    const auto bits4 = [](int v) { return (v << 4) | v; };
    // The top bits fill the gap at the bottom: 19 (10011) becomes 156 (10011100), and 31 becomes
    // 255.
    const auto bits5 = [](int v) { return (v << 3) | (v >> 2); };
    const auto bits6 = [](int v) { return (v << 2) | (v >> 4); };
    // Pixel (33, 2) has channels 1, 2 and 3, stored as 0x0443 and expected as (8, 16, 24).
    variants.push_back(direct(
        QStringLiteral("16-bit 555"), withBits(16), false,
        [](int x, int y) { return quint32((x % 32) << 10 | (y % 32) << 5 | (x + y) % 32); },
        [=](int x, int y) { return qRgb(bits5(x % 32), bits5(y % 32), bits5((x + y) % 32)); }));
    variants.push_back(direct(
        QStringLiteral("16-bit 565 bit fields"), withBits(16, 3, {0xf800, 0x07e0, 0x001f, 0}),
        false,
        [](int x, int y) { return quint32((x % 32) << 11 | (2 * y % 64) << 5 | (x + 2 * y) % 32); },
        [=](int x, int y) {
            return qRgb(bits5(x % 32), bits6(2 * y % 64), bits5((x + 2 * y) % 32));
        }));
    // The 108-byte header is needed here: file() writes the alpha mask only in that form.
    variants.push_back(direct(
        QStringLiteral("16-bit 4444 alpha"), withBits(16, 3, {0x0f00, 0x00f0, 0x000f, 0xf000}, 108),
        false,
        [](int x, int y) {
            return quint32((x + y) % 16 << 12 | x % 16 << 8 | y % 16 << 4 | (x * y) % 16);
        },
        [=](int x, int y) {
            return qRgba(bits4(x % 16), bits4(y % 16), bits4((x * y) % 16), bits4((x + y) % 16));
        }));
    // Nine bits of red, three of green, four of blue.
    variants.push_back(direct(
        QStringLiteral("16-bit 934 bit fields"), withBits(16, 3, {0xff80, 0x0070, 0x000f, 0}),
        false, [](int x, int y) { return quint32((x * 13 + y) % 512 << 7 | y % 8 << 4 | x % 16); },
        [=](int x, int y) { return qRgb((x * 13 + y) % 512 >> 1, bits3(y % 8), bits4(x % 16)); }));

    const auto rgb = [](int x, int y) { return qRgb(x * 6, y * 6, 255 - x * 3); };
    // Drops the 0xff alpha that qRgb() sets, leaving the top byte free for junkTop.
    const auto packed = [rgb](int x, int y) { return quint32(rgb(x, y) & 0xffffff); };
    variants.push_back(direct(QStringLiteral("24-bit"), withBits(24), false, packed, rgb));
    variants.push_back(direct(QStringLiteral("24-bit top-down"), withBits(24), true, packed, rgb));
    variants.push_back(
        direct(QStringLiteral("24-bit OS/2 header"), withBits(24, 0, {}, 12), false, packed, rgb));
    // The fourth byte of plain 32-bit data is no alpha; junk there must not show.
    const auto junkTop = [packed](int x, int y) { return packed(x, y) | 0x55000000u; };
    variants.push_back(direct(QStringLiteral("32-bit"), withBits(32), false, junkTop, rgb));
    variants.push_back(direct(QStringLiteral("32-bit bit fields"),
                              withBits(32, 3, {0xff0000, 0xff00, 0xff, 0}), false, junkTop, rgb));
    // Ten bits a channel: the top 8 of each.
    variants.push_back(direct(
        QStringLiteral("32-bit 10-bit bit fields"),
        withBits(32, 3, {0x3ff00000, 0x000ffc00, 0x000003ff, 0}), false,
        [](int x, int y) { return quint32((x * 27) << 20 | (y * 27 + 3) << 10 | (1023 - x * 27)); },
        [](int x, int y) { return qRgb(x * 27 >> 2, (y * 27 + 3) >> 2, (1023 - x * 27) >> 2); }));
    // A QRgb is laid out as 0xAARRGGBB, which is what the masks below describe, so one function
    // serves as stored value and expected colour.
    const auto argb = [](int x, int y) { return qRgba(x * 6, y * 6, 100, (x * 7 + y) % 256); };
    variants.push_back(direct(
        QStringLiteral("32-bit alpha"), withBits(32, 3, {0xff0000, 0xff00, 0xff, 0xff000000}, 108),
        false, [argb](int x, int y) { return quint32(argb(x, y)); }, argb));
    return variants;
}

QByteArray pngClaiming(quint32 width, quint32 height) {
    // The signature holds no zero byte, so its length can be found from the literal; the strings
    // below contain zeros and need theirs given.
    QByteArray out("\x89PNG\r\n\x1a\n");
    QByteArray header;
    put32be(header, width);
    put32be(header, height);
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits a channel, RGB, no interlace
    pngChunk(out, "IHDR", header);
    // A reader looks at the size once it reaches the pixel data: an empty zlib stream.
    pngChunk(out, "IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    pngChunk(out, "IEND", QByteArray());
    return out;
}

}  // namespace fixtures
