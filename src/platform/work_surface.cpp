// SPDX-License-Identifier: MIT
#include "platform/work_surface.h"

#include <algorithm>

#include "platform/area_average.h"
#include "platform/out_of_memory.h"

WorkSurface::WorkSurface(QSize size, Fit fit) : size_(size), fit_(fit) {}

void WorkSurface::show(const QImage& picture) {
    if (fit_ == Fit::Shrink && !size_.isEmpty() && picture.width() > size_.width()) {
        const int factor = picture.width() / size_.width();
        if (picture.size() == size_ * factor) {
            picture_ = AreaAverage::shrunk(picture, factor);
            return;
        }
    }
    // Only the top-left corner of a picture, the surface's size, ever shows. Keeping
    // no more lets a large frame go once it is shown, so the next one loads without it.
    if (picture.width() > size_.width() || picture.height() > size_.height()) {
        picture_ = picture.copy(0, 0, std::min(size_.width(), picture.width()),
                                std::min(size_.height(), picture.height()));
    } else {
        picture_ = picture;
    }
}

QImage WorkSurface::image() const {
    QImage surface(size_, QImage::Format_RGB32);
    if (surface.isNull()) {
        throw OutOfMemory(QStringLiteral("a %1x%2 surface").arg(size_.width()).arg(size_.height()));
    }
    surface.fill(Qt::black);
    if (picture_.isNull()) return surface;

    // show() keeps no more of the picture than the surface's size.
    const int w = picture_.width();
    const int h = picture_.height();
    const bool alpha = picture_.hasAlphaChannel();
    // Premultiplied colour over black is the colour itself: only alpha needs setting.
    const QImage src = picture_.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied
                                                      : QImage::Format_RGB32);
    if (src.isNull()) throw OutOfMemory(QStringLiteral("a %1x%2 picture").arg(w).arg(h));
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(surface.scanLine(y));
        for (int x = 0; x < w; ++x) out[x] = in[x] | 0xff000000u;
    }
    return surface;
}
