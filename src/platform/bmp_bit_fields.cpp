// SPDX-License-Identifier: MIT
#include "platform/bmp_bit_fields.h"

#include <QtEndian>

#include <bit>

#include "platform/little_endian.h"

namespace {

constexpr int fileHeaderSize = 14;
constexpr int plainInfoSize = 40;
constexpr int v4InfoSize = 108;  // the first header to carry an alpha mask

// The number of bits of a mask whose bits are all together; 0 for none, and
// for one whose bits are apart, which no release reads alike and none is changed for.
int fieldWidth(quint32 mask) {
    if (mask == 0) return 0;
    const quint32 field = mask >> std::countr_zero(mask);
    return (field & (field + 1)) == 0 ? std::popcount(field) : 0;
}

// value's n bits repeated from the top down to fill 8.
uchar repeated(uint value, int n) {
    uint out = 0;
    for (int shift = 8 - n; shift > -n; shift -= n) {
        out |= shift >= 0 ? value << shift : value >> -shift;
    }
    return uchar(out);
}

// For each 8-bit value a release may have decoded an n-bit channel to, the
// value 6.8 gives: its top n bits are the channel's, on every release.
std::array<uchar, 256> channelTable(int n) {
    std::array<uchar, 256> table{};
    for (uint c = 0; c < 256; ++c) {
        table[c] = n > 0 && n < 8 ? repeated(c >> (8 - n), n) : uchar(c);
    }
    return table;
}

}  // namespace

std::optional<BmpBitFields> BmpBitFields::of(const QByteArray& bytes) {
    if (bytes.size() < fileHeaderSize + plainInfoSize || !bytes.startsWith("BM")) return {};
    const quint32 infoSize = le32(bytes, 14);
    const quint16 bitCount = le16(bytes, 28);
    const quint32 compression = le32(bytes, 30);
    BmpBitFields fields;
    if (infoSize >= plainInfoSize && bitCount == 16 && compression == 0) {
        fields.masks_ = {0x7c00, 0x03e0, 0x001f, 0};
        return fields;
    }
    // Bit fields: three masks after a plain header, four inside a larger one.
    // Other header sizes are left as Qt reads them.
    const bool plain = infoSize == plainInfoSize;
    if ((bitCount != 16 && bitCount != 32) || compression != 3 ||
        (!plain && infoSize < v4InfoSize)) {
        return {};
    }
    const int count = plain ? 3 : 4;
    fields.maskOffset_ = fileHeaderSize + plainInfoSize;
    if (bytes.size() < fields.maskOffset_ + 4 * count) return {};  // Qt refuses it
    for (int i = 0; i < count; ++i)
        fields.masks_[size_t(i)] = le32(bytes, fields.maskOffset_ + 4 * i);
    return fields;
}

QByteArray BmpBitFields::narrowed(const QByteArray& bytes) const {
    QByteArray out = bytes;
    for (size_t i = 0; i < masks_.size() && maskOffset_ >= 0; ++i) {
        const quint32 mask = masks_[i];
        const int n = fieldWidth(mask);
        if (n <= 8) continue;
        const quint32 top = mask & ~((quint32(1) << (std::countr_zero(mask) + n - 8)) - 1);
        qToLittleEndian(top, reinterpret_cast<uchar*>(out.data()) + maskOffset_ + 4 * int(i));
    }
    return out;
}

QImage BmpBitFields::expanded(QImage image) const {
    std::array<std::array<uchar, 256>, 4> tables;
    bool changes = false;
    for (size_t i = 0; i < masks_.size(); ++i) {
        const int n = fieldWidth(masks_[i]);
        changes = changes || (n > 0 && n < 8);
        tables[i] = channelTable(n);
    }
    if (!changes || image.isNull()) return image;
    // Qt gives these BMPs as RGB32, or ARGB32 with an alpha mask: channels as decoded.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
        image.convertTo(QImage::Format_ARGB32);
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(tables[0][qRed(p)], tables[1][qGreen(p)], tables[2][qBlue(p)],
                           tables[3][qAlpha(p)]);
        }
    }
    return image;
}
