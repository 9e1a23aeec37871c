// SPDX-License-Identifier: MIT
#include "platform/area_average.h"

#include <algorithm>
#include <vector>

#include "platform/out_of_memory.h"

QImage AreaAverage::shrunk(const QImage& picture, int factor) {
    const bool alpha = picture.hasAlphaChannel();
    const QImage src =
        picture.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int width = src.width() / factor;
    const int height = src.height() / factor;
    QImage out(width, height, src.format());
    if (src.isNull() || out.isNull()) {
        throw OutOfMemory(
            QStringLiteral("a %1x%2 picture").arg(picture.width()).arg(picture.height()));
    }
    // Four sums a pixel of the result, blue, green, red and alpha, as a 32-bit
    // pixel holds them from its low byte up. A block of the largest frame,
    // 4096 x 4096 values of 255, still fits 32 bits.
    std::vector<quint32> sums(std::size_t(4) * std::size_t(width));
    const quint64 area = quint64(factor) * quint64(factor);
    // Dividing took most of the time, so the blocks of any frame up to 4096
    // pixels a side are divided by multiplying: with m = ceil(2^40 / d), n * m
    // / 2^40 rounds down to n / d exactly while n (d - 1) < 2^40, and n is at
    // most 255.5 d here. Larger blocks are divided.
    constexpr int shift = 40;
    const quint64 divisor = 2 * area;
    const quint64 reciprocal = 511 * area * divisor < (quint64(1) << shift)
                                   ? ((quint64(1) << shift) + divisor - 1) / divisor
                                   : 0;
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int row = y * factor; row < (y + 1) * factor; ++row) {
            const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(row));
            quint32* sum = sums.data();
            for (int x = 0; x < width; ++x, sum += 4) {
                // Summed in locals: the sums and the pixels are both quint32, so
                // the compiler would otherwise keep storing them back.
                quint32 blue = 0, green = 0, red = 0, alphas = 0;
                for (int k = 0; k < factor; ++k, ++in) {
                    const quint32 pixel = *in;
                    blue += pixel & 0xffu;
                    green += (pixel >> 8) & 0xffu;
                    red += (pixel >> 16) & 0xffu;
                    alphas += pixel >> 24;
                }
                sum[0] += blue;
                sum[1] += green;
                sum[2] += red;
                sum[3] += alphas;
            }
        }
        auto* line = reinterpret_cast<quint32*>(out.scanLine(y));
        const quint32* sum = sums.data();
        for (int x = 0; x < width; ++x, sum += 4) {
            quint32 pixel = 0;
            for (int channel = 0; channel < 4; ++channel) {
                // Half up: floor((2 sum + area) / (2 area)).
                const quint64 n = 2 * quint64(sum[channel]) + area;
                const quint64 mean = reciprocal ? (n * reciprocal) >> shift : n / (2 * area);
                pixel |= quint32(mean) << (8 * channel);
            }
            line[x] = pixel;
        }
    }
    return out;
}
