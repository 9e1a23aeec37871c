// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QRgb>

#include <functional>
#include <string>

namespace fixtures {

struct Sheets {
    QImage flat;
    QImage tilt;
};

// The sheets as the layout table describes them, built by walking each group's
// cells row by row from the group's origin, without the layout code under test.
// cell(i) gives frame i's 36x36 image, or a null image for a cell that keeps the
// background.
Sheets expectedSheets(QRgb background, const std::function<QImage(int)>& cell);

// Empty when both images have the same size and pixels; else where they first differ.
std::string difference(const QImage& actual, const QImage& expected);

}  // namespace fixtures
