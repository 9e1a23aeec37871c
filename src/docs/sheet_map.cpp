// SPDX-License-Identifier: MIT
#include "docs/sheet_map.h"

#include <QPoint>
#include <QRect>

#include <array>

#include "docs/digit_font.h"
#include "output/sheet_format.h"
#include "sheet/sheet_layout.h"

namespace {

enum Colour : uint { Background, Digit, Grid, SkippedFill, SkippedDigit, FirstGroup };

// One pastel a group, so that neighbouring bands stand apart.
constexpr std::array<QRgb, groupCount> groupColours{
    0xfff8cbad, 0xffffe699, 0xffc6e0b4, 0xffbdd7ee, 0xffd9c3e9, 0xfff4b183,
    0xffa9d08e, 0xff9dc3e6, 0xffe6b8d0, 0xffd6dce4, 0xffffd966,
};

constexpr int margin = 8;
constexpr int sheetGap = 16;  // between the flat and the tilt sheet
constexpr int skipGap = 8;    // between a sheet and its skipped frames' cells
constexpr int scale = 2;      // of the digits
constexpr int mapWidth = margin + sheetWidth + skipGap + cellSize + margin;
constexpr int mapHeight = margin + flatSheetHeight + sheetGap + tiltSheetHeight + margin;

QPoint sheetOrigin(Sheet sheet) {
    return sheet == Sheet::Flat ? QPoint(margin, margin)
                                : QPoint(margin, margin + flatSheetHeight + sheetGap);
}

void fill(QImage& image, const QRect& r, uint colour) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) image.setPixel(x, y, colour);
    }
}

// A cell framed in the grid colour, its frame's index in the middle.
void cell(QImage& image, QPoint topLeft, int frameIndex, uint fillColour, uint digitColour) {
    const QRect r(topLeft, QSize(cellSize, cellSize));
    fill(image, r, Grid);
    fill(image, r.adjusted(1, 1, -1, -1), fillColour);
    const QString text = QString::number(frameIndex);
    const int textHeight = DigitFont::glyphHeight * scale;
    DigitFont::draw(image, r.left() + (cellSize - DigitFont::width(text, scale)) / 2,
                    r.top() + (cellSize - textHeight) / 2, text, scale, int(digitColour));
}

}  // namespace

QImage SheetMap::paint() {
    QImage image(mapWidth, mapHeight, QImage::Format_Indexed8);
    QList<QRgb> palette{0xffffffff, 0xff000000, 0xff595959, 0xffbfbfbf, 0xffa00000};
    for (const QRgb c : groupColours) palette.push_back(c);
    image.setColorTable(palette);
    image.fill(Background);

    for (int i = 0; i < frameCount; ++i) {
        const int group = i / groupSize;
        if (const auto place = PlaceFrame(i)) {
            cell(image, sheetOrigin(place->sheet) + QPoint(place->x, place->y), i,
                 FirstGroup + uint(group), Digit);
            continue;
        }
        // Beside the cell of the frame before it, the last of its group.
        const auto before = PlaceFrame(i - 1);
        const QPoint row = sheetOrigin(before->sheet) + QPoint(0, before->y);
        cell(image, row + QPoint(sheetWidth + skipGap, 0), i, SkippedFill, SkippedDigit);
    }
    return image;
}

QByteArray SheetMap::png() { return SheetFormat::encode(paint(), SheetFormat::Kind::Png); }
