// SPDX-License-Identifier: MIT
#include "docs/indexed_png.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

// Writes deflate's bit stream: values least significant bit first, Huffman
// codes most significant bit first.
class BitWriter {
public:
    void bits(quint32 value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1u);
    }
    void code(quint32 code, int length) {
        for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1u);
    }
    // Places not yet filled in the last byte stay zero, since current_ is cleared whenever a byte
    // is full. Nothing is reset here, so it is called once, after the last code.
    QByteArray finish() {
        if (used_ > 0) out_.push_back(char(current_));
        return out_;
    }

private:
    // b is 0 or 1 and takes the lowest free place of the byte: bits(1, 1) followed by bits(1, 2)
    // sets places 0 and 1 and leaves 2 clear, a value of 3.
    void bit(quint32 b) {
        current_ |= quint8(b << used_);
        if (++used_ == 8) {
            out_.push_back(char(current_));
            current_ = 0;
            used_ = 0;
        }
    }
    QByteArray out_;
    quint8 current_ = 0;
    int used_ = 0;
};

// The fixed literal/length code of deflate.
void literalOrLength(BitWriter& w, int symbol) {
    // No code of the four ranges starts another, so none needs a separator: 65 becomes 0x71 in 8
    // bits, 200 becomes 0x1c8 in 9 and 256 seven zero bits.
    if (symbol < 144) {
        w.code(quint32(0x30 + symbol), 8);
    } else if (symbol < 256) {
        w.code(quint32(0x190 + symbol - 144), 9);
    } else if (symbol < 280) {
        w.code(quint32(symbol - 256), 7);
    } else {
        w.code(quint32(0xc0 + symbol - 280), 8);
    }
}

constexpr std::array<int, 29> lengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> lengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> distanceBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> distanceExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int longestMatch = 258;
constexpr int shortestMatch = 3;

// The last table entry whose base is at most value.
template <std::size_t N>
std::size_t slotOf(const std::array<int, N>& bases, int value) {
    // upper_bound finds the first base above value, so the slot is the entry before it; value must
    // not be below the first base. Length 20 stops at 23, index 13, and gives slot 12, base 19.
    return std::size_t(std::upper_bound(bases.begin(), bases.end(), value) - bases.begin() - 1);
}

void match(BitWriter& w, int length, int distance) {
    const std::size_t l = slotOf(lengthBase, length);
    literalOrLength(w, 257 + int(l));
    w.bits(quint32(length - lengthBase[l]), lengthExtra[l]);
    const std::size_t d = slotOf(distanceBase, distance);
    // The slot is a Huffman code and goes out highest bit first, its extra bits lowest first.
    // Distance 37 is slot 10, base 33, then 4 in four extra bits.
    w.code(quint32(d), 5);
    w.bits(quint32(distance - distanceBase[d]), distanceExtra[d]);
}

// One final block with the fixed codes; a match is sought at distance 1 (a
// run) and at the distance of one row (the row above).
QByteArray deflate(const QByteArray& data, int rowBytes) {
    BitWriter w;
    w.bits(1, 1);  // the final block
    w.bits(1, 2);  // fixed Huffman codes
    const auto n = int(data.size());
    const auto matchLength = [&](int at, int distance) {
        // A match cannot reach back before the first byte. It may be longer than its distance, as
        // a decoder copies bytes it has just written: ten equal bytes at the start become one
        // literal and a match of 9 at distance 1.
        if (distance > at) return 0;
        int length = 0;
        while (length < longestMatch && at + length < n &&
               data[at + length] == data[at + length - distance]) {
            ++length;
        }
        return length;
    };
    for (int at = 0; at < n;) {
        const int run = matchLength(at, 1);
        const int above = matchLength(at, rowBytes);
        const int best = std::max(run, above);
        if (best >= shortestMatch) {
            match(w, best, above >= run ? rowBytes : 1);
            at += best;
        } else {
            // Without the cast a byte from 128 up would be negative where char is signed, and
            // select a wrong code.
            literalOrLength(w, quint8(data[at]));
            ++at;
        }
    }
    literalOrLength(w, 256);  // end of block
    return w.finish();
}

quint32 adler32(const QByteArray& data) {
    quint32 a = 1;
    quint32 b = 0;
    for (const char c : data) {
        a = (a + quint8(c)) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

quint32 crc32(const QByteArray& data) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char byte : data) c = table[(c ^ quint8(byte)) & 0xffu] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void appendBigEndian(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void chunk(QByteArray& out, const char* type, const QByteArray& data) {
    appendBigEndian(out, quint32(data.size()));
    // The length counts data alone, while the checksum covers the type too; an empty chunk such as
    // IEND still carries one.
    const QByteArray typed = QByteArray(type) + data;
    out += typed;
    appendBigEndian(out, crc32(typed));
}

}  // namespace

QByteArray IndexedPng::encode(const QImage& image) {
    if (image.format() != QImage::Format_Indexed8 || image.colorCount() == 0 ||
        image.colorCount() > 256) {
        throw std::invalid_argument("IndexedPng encodes 8-bit indexed images only");
    }
    const int width = image.width();
    const int height = image.height();

    QByteArray header;
    appendBigEndian(header, quint32(width));
    appendBigEndian(header, quint32(height));
    // The explicit size keeps the zero bytes, at the first of which the literal would otherwise
    // end.
    header +=
        QByteArray("\x08\x03\x00\x00\x00", 5);  // 8 bits, indexed, deflate, rows, no interlace

    QByteArray palette;
    for (const QRgb colour : image.colorTable()) {
        palette.push_back(char(qRed(colour)));
        palette.push_back(char(qGreen(colour)));
        palette.push_back(char(qBlue(colour)));
    }

    // Each row starts with its filter type, 0: the bytes as they are.
    QByteArray rows;
    rows.reserve(qsizetype(height) * (width + 1));
    for (int y = 0; y < height; ++y) {
        rows.push_back('\0');
        // Only width bytes are taken, since QImage pads its lines to a multiple of four: a width
        // of 5 has 8 bytes a line.
        rows.append(reinterpret_cast<const char*>(image.constScanLine(y)), width);
    }
    QByteArray stream("\x78\x01", 2);  // deflate, 32K window, no dictionary
    // The distance of one row counts the filter byte, so a match lands on the same column of the
    // row above.
    stream += deflate(rows, width + 1);
    // This checksum is of the rows before compression, unlike the one that ends the chunk.
    appendBigEndian(stream, adler32(rows));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "PLTE", palette);
    chunk(png, "IDAT", stream);
    chunk(png, "IEND", {});
    return png;
}
