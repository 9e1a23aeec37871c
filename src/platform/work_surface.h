// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QSize>

// The work surface of a fixed pixel size: it keeps only the picture last shown
// in it, drawn from its top-left corner over black, cut or padded. Nothing is
// painted onto it.
class WorkSurface {
public:
    explicit WorkSurface(QSize size);

    // Shows the picture in place of the one before.
    void show(const QImage& picture);
    // What shows of the picture: its top-left corner, the surface's size at most.
    const QImage& picture() const { return picture_; }

    // The whole surface as it looks now, opaque. A picture with alpha is
    // composed over the black ground.
    QImage image() const;

private:
    QSize size_;
    QImage picture_;
};
