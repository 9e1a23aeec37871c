// SPDX-License-Identifier: MIT
#include "platform/area_average.h"

#include <array>
#include <span>
#include <vector>

QImage AreaAverage::shrunk(const QImage& picture, int factor) {
    const bool alpha = picture.hasAlphaChannel();
    const QImage src =
        picture.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int width = src.width() / factor;
    const int height = src.height() / factor;
    QImage out(width, height, src.format());
    const quint64 area = quint64(factor) * quint64(factor);
    std::vector<std::array<quint64, 4>> sums(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        sums.assign(std::size_t(width), {});
        for (int row = y * factor; row < (y + 1) * factor; ++row) {
            const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(row));
            for (int x = 0; x < width; ++x) {
                std::array<quint64, 4>& sum = sums[std::size_t(x)];
                for (const quint32 pixel : std::span(in + x * factor, std::size_t(factor))) {
                    for (int channel = 0; channel < 4; ++channel)
                        sum[std::size_t(channel)] += (pixel >> (8 * channel)) & 0xffu;
                }
            }
        }
        auto* line = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            quint32 pixel = 0;
            for (int channel = 0; channel < 4; ++channel) {
                // Half up: floor(sum / area + 1/2).
                const quint64 mean =
                    (2 * sums[std::size_t(x)][std::size_t(channel)] + area) / (2 * area);
                pixel |= quint32(mean) << (8 * channel);
            }
            line[x] = pixel;
        }
    }
    return out;
}
