// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>
#include <QString>

#include <array>
#include <functional>

// BMP files put together byte by byte, for the variants that Qt's own writer
// never makes and for headers that lie. Needs no test framework: the fuzz seed
// corpus is made from the same variants.
namespace fixtures {

struct BmpBytes {
    qint32 width = 0;
    qint32 height = 0;  // negative: rows stored top-down
    quint16 bitCount = 24;
    quint32 compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 BITFIELDS
    quint32 infoSize = 40;    // 12 (OS/2 core), 40, or 108 (V4, which carries an alpha mask)
    QList<QRgb> palette;
    std::array<quint32, 4> masks{};  // red, green, blue, alpha; written for BITFIELDS
    QByteArray pixels;               // the pixel data exactly as stored
    qint64 dataOffset = -1;          // as the header states it; -1: right after the palette

    QByteArray file() const;
};

// Rows of raw pixel values (palette indices or packed colours) value(x, y),
// packed at bitCount bits and padded to four bytes, in the order a BMP stores
// them: bottom row first unless topDown.
QByteArray packedRows(int width, int height, int bitCount, bool topDown,
                      const std::function<quint32(int x, int y)>& value);

// Run-length data (RLE8 for bitCount 8, RLE4 for 4) of the indices index(x, y),
// bottom row first, ending each row and then the bitmap. Every third row starts
// in absolute mode, so both kinds of run are read.
QByteArray rleRows(int width, int height, int bitCount,
                   const std::function<quint8(int x, int y)>& index);

// One way of storing a frame: the file's bytes and the picture they hold.
struct BmpVariant {
    QString name;
    QByteArray bytes;
    QImage expected;  // Format_ARGB32, not premultiplied
};

// The same kind of frame stored as 1-, 4-, 8-, 16- (555; bit fields of 565,
// 4444 with alpha and 934) and 24- and 32-bit (plain, bit fields of 8 and of
// 10 bits) BMPs, RLE4, RLE8, top-down rows, an OS/2 core header and 32-bit
// with alpha. Each is 38x37 pixels, so rows need
// padding and a cell takes the top-left 36x36.
QList<BmpVariant> bmpVariants();

// A PNG whose header declares width x height, with valid checksums but no pixels to speak of.
QByteArray pngClaiming(quint32 width, quint32 height);

}  // namespace fixtures
