// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QSize>

// The work surface of a fixed pixel size: it keeps only the picture last shown
// in it, drawn from its top-left corner over black, cut or padded. Nothing is
// painted onto it.
class WorkSurface {
public:
    // How a picture of another size than the surface is put into it.
    enum class Fit {
        TopLeft,  // its top-left corner shows, cut or padded, as the window draws it
        // One whose sides are both the same whole multiple of the surface's is
        // shrunk to it by area averaging (AreaAverage); any other, as TopLeft.
        Shrink,
    };

    explicit WorkSurface(QSize size, Fit fit = Fit::TopLeft);

    // Shows the picture in place of the one before.
    void show(const QImage& picture);
    // What shows of the picture: its top-left corner, the surface's size at most.
    const QImage& picture() const { return picture_; }

    // The whole surface as it looks now, opaque. A picture with alpha is
    // composed over the black ground.
    QImage image() const;

private:
    QSize size_;
    Fit fit_;
    QImage picture_;
};
