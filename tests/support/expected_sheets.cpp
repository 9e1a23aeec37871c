// SPDX-License-Identifier: MIT
#include "support/expected_sheets.h"

#include <array>
#include <sstream>

namespace fixtures {

// Paints the two sheets from a table of group origins and compares images pixel by pixel.
// expectedSheets() fills both with the background, then lays out 40 cells a group, ten to a row,
// so a group covers 360x144 pixels.
Sheets expectedSheets(QRgb background, const std::function<QImage(int)>& cell) {
    // Top y of each group's first row; group 5 is the flat sheet, the rest the tilt sheet.
    constexpr std::array<int, 11> origin = {0, 144, 288, 432, 576, 0, 720, 864, 1008, 1152, 1296};
    Sheets s{QImage(360, 144, QImage::Format_RGB32), QImage(360, 1440, QImage::Format_RGB32)};
    s.flat.fill(background);
    s.tilt.fill(background);
    for (int group = 0; group < 11; ++group) {
        QImage& sheet = group == 5 ? s.flat : s.tilt;
        int x = 0;
        int y = origin[size_t(group)];
        for (int n = 0; n < 40; ++n) {
            // Groups are 41 frames apart but show 40: group 1 asks for 41 to 80, and frame 40 is
            // not asked for.
            const QImage image = cell(group * 41 + n);
            if (!image.isNull()) {
                // Gives each pixel the sheet's own opaque format before it is copied.
                const QImage src = image.convertToFormat(QImage::Format_RGB32);
                for (int cy = 0; cy < 36; ++cy) {
                    for (int cx = 0; cx < 36; ++cx)
                        sheet.setPixel(x + cx, y + cy, src.pixel(cx, cy));
                }
            }
            x += 36;
            if (x == 360) {
                x = 0;
                y += 36;
            }
        }
    }
    return s;
}

std::string difference(const QImage& actual, const QImage& expected) {
    // Comparing sizes first keeps the loops below inside both images.
    if (actual.size() != expected.size()) {
        std::ostringstream os;
        os << "size " << actual.width() << "x" << actual.height() << ", expected "
           << expected.width() << "x" << expected.height();
        return os.str();
    }
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            // Compares all 32 bits, alpha included, and stops at the first mismatch in row order.
            if (a != e) {
                std::ostringstream os;
                os << "pixel (" << x << ", " << y << ") is " << std::hex << a << ", expected " << e;
                return os.str();
            }
        }
    }
    return {};
}

}  // namespace fixtures
