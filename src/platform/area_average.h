// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

// Shrinks a picture by a whole factor by area averaging, as renderers that
// draw larger for smooth edges expect: each pixel of the result is the mean
// of its factor x factor block of the picture, per channel, of the 8-bit
// values the picture stores (alpha not multiplied in), rounded half up. A
// picture with alpha keeps it (ARGB32); one without comes back as RGB32.
class AreaAverage {
public:
    // picture's width and height are whole multiples of factor, factor >= 1.
    static QImage shrunk(const QImage& picture, int factor);
};
