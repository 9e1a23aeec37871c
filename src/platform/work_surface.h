// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

// The 36x36 work surface: it keeps only the picture last shown in it, drawn from
// its top-left corner over black, cut or padded. Nothing is painted onto it.
class WorkSurface {
public:
    // Shows the picture in place of the one before.
    void show(const QImage& picture);
    // What shows of the picture: its top-left 36x36 at most.
    const QImage& picture() const { return picture_; }

    // The whole surface as it looks now: 36x36, opaque. A picture with alpha is
    // composed over the black ground.
    QImage image() const;

private:
    QImage picture_;
};
