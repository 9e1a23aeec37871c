// SPDX-License-Identifier: MIT
#include "platform/work_surface.h"

#include <algorithm>

#include "sheet/sheet_layout.h"

void WorkSurface::show(const QImage& picture) {
    // Only the top-left cell of a picture ever shows. Keeping no more lets a
    // large frame go once it is shown, so the next one loads without it.
    if (picture.width() > cellSize || picture.height() > cellSize) {
        picture_ = picture.copy(0, 0, std::min(cellSize, picture.width()),
                                std::min(cellSize, picture.height()));
    } else {
        picture_ = picture;
    }
}

QImage WorkSurface::image() const {
    QImage surface(cellSize, cellSize, QImage::Format_RGB32);
    surface.fill(Qt::black);
    if (picture_.isNull()) return surface;

    // show() keeps no more than one cell's worth of the picture.
    const int w = picture_.width();
    const int h = picture_.height();
    const bool alpha = picture_.hasAlphaChannel();
    // Premultiplied colour over black is the colour itself: only alpha needs setting.
    const QImage src = picture_.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied
                                                      : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(surface.scanLine(y));
        for (int x = 0; x < w; ++x) out[x] = in[x] | 0xff000000u;
    }
    return surface;
}
