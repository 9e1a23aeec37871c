// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

// The ten digits as 3x5 pixel glyphs, drawn pixel by pixel into an indexed
// image: the same pixels on every machine, whatever fonts it has.
class DigitFont {
public:
    static constexpr int glyphWidth = 3;
    static constexpr int glyphHeight = 5;
    // Columns between two digits, before scaling.
    static constexpr int spacing = 1;

    // The width of text (digits only) drawn at scale.
    static int width(const QString& text, int scale);
    // Draws text with its top-left corner at (x, y), each glyph pixel a
    // scale x scale square of colourIndex. Anything but a digit is refused.
    static void draw(QImage& image, int x, int y, const QString& text, int scale, int colourIndex);
};
