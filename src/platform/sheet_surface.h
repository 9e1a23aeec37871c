// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QSize>

// A persistent surface of a fixed pixel size: it keeps every image painted onto
// it until painted over. Its size never follows the screen's density.
class SheetSurface {
public:
    explicit SheetSurface(QSize size);

    QSize size() const { return image_.size(); }

    // Copies the whole image with its top-left corner at (x, y), replacing the
    // pixels there: no scaling, no blending, clipped at the surface's edge.
    void paint(const QImage& image, int x, int y);

    // All pixels of the surface as they are now.
    const QImage& image() const { return image_; }

private:
    QImage image_;
};
