// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>

#include <array>
#include <optional>

// The channel masks of a 16- or 32-bit BMP, and the step around Qt's decoding
// that gives the same pixels on every Qt release. Qt's reader up to 6.7 shifts
// a channel of n bits up to 8 (5 bits: v << 3) and makes one of more than 8
// bits 0; from 6.8 on it repeats the bits (5 bits: (v << 3) | (v >> 2), 6
// bits: (v << 2) | (v >> 4), 4 bits: (v << 4) | v) and keeps a wider
// channel's top 8. Every release gives what 6.8 gives once a mask wider than 8
// bits is narrowed to its top 8 before the decode (narrowed) and the narrower
// channels are repeated from the decoded values after it (expanded). On 6.8
// both steps change nothing.
class BmpBitFields {
public:
    // The masks Qt's reader applies to these BMP bytes (red, green, blue,
    // alpha), or nothing for any other kind of BMP.
    static std::optional<BmpBitFields> of(const QByteArray& bytes);

    // bytes, with each mask wider than 8 bits narrowed to its top 8.
    QByteArray narrowed(const QByteArray& bytes) const;
    // Qt's decoded picture with each channel narrower than 8 bits repeated to 8.
    QImage expanded(QImage image) const;

private:
    std::array<quint32, 4> masks_{};
    // Where the masks are in the file; -1 for the fixed masks of plain 16-bit data.
    int maskOffset_ = -1;
};
