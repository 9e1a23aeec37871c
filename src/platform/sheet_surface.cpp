// SPDX-License-Identifier: MIT
#include "platform/sheet_surface.h"

#include <algorithm>
#include <cstring>

#include "platform/out_of_memory.h"

SheetSurface::SheetSurface(QSize size) : image_(size, QImage::Format_RGB32) {
    if (image_.isNull()) {
        throw OutOfMemory(QStringLiteral("a %1x%2 sheet").arg(size.width()).arg(size.height()));
    }
    image_.fill(Qt::black);
    // A new image takes its resolution from the screen when there is a GUI, so
    // the window and the command line would write different BMP headers. A fixed
    // 96 dpi makes a sheet's file the same whichever program saves it.
    image_.setDotsPerMeterX(3780);
    image_.setDotsPerMeterY(3780);
}

void SheetSurface::paint(const QImage& image, int x, int y) {
    if (image.isNull()) return;
    const QImage src = image.format() == QImage::Format_RGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    const int left = std::max(0, x);
    const int top = std::max(0, y);
    const int right = std::min(image_.width(), x + src.width());
    const int bottom = std::min(image_.height(), y + src.height());
    if (left >= right || top >= bottom) return;
    const size_t rowBytes = size_t(right - left) * sizeof(quint32);
    for (int row = top; row < bottom; ++row) {
        const auto* in = reinterpret_cast<const quint32*>(src.constScanLine(row - y)) + (left - x);
        auto* out = reinterpret_cast<quint32*>(image_.scanLine(row)) + left;
        std::memcpy(out, in, rowBytes);
    }
}
