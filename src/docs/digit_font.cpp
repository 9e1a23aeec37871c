// SPDX-License-Identifier: MIT
#include "docs/digit_font.h"

#include <array>
#include <stdexcept>

namespace {

// Each glyph row is three bits, the leftmost pixel the highest.
constexpr std::array<std::array<int, DigitFont::glyphHeight>, 10> glyphs{{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
}};

}  // namespace

// Each character takes its glyph plus a gap, and the gap after the last is taken off again. Empty
// text returns early, as the formula would otherwise yield minus one spacing.
int DigitFont::width(const QString& text, int scale) {
    if (text.isEmpty()) return 0;
    return int(text.size() * (glyphWidth + spacing) - spacing) * scale;
}

void DigitFont::draw(QImage& image, int x, int y, const QString& text, int scale, int colourIndex) {
    for (const QChar c : text) {
        // Keeps the index below within the ten glyphs. The check runs as drawing proceeds, so
        // "12a" leaves 1 and 2 in the image before it throws.
        if (c < u'0' || c > u'9') throw std::invalid_argument("DigitFont draws digits only");
        const auto& glyph = glyphs[std::size_t(c.unicode() - u'0')];
        for (int row = 0; row < glyphHeight; ++row) {
            for (int column = 0; column < glyphWidth; ++column) {
                // The mask runs 4, 2, 1 from left to right, so a row of 6 fills columns 0 and 1
                // and leaves column 2 untouched.
                if (!(glyph[std::size_t(row)] & (4 >> column))) continue;
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        image.setPixel(x + column * scale + dx, y + row * scale + dy,
                                       uint(colourIndex));
                    }
                }
            }
        }
        x += (glyphWidth + spacing) * scale;
    }
}
