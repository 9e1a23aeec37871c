// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>

// A map of the two sheets for the documentation: every cell filled in its
// group's colour and numbered with the index of the frame drawn there, as
// PlaceFrame places it; the flat sheet above the tilt sheet. Beside the last
// row of each group stands a grey cell with the index of the group's skipped
// frame, which no sheet holds.
class SheetMap {
public:
    // The picture, 8-bit indexed, the same pixels on every machine.
    static QImage paint();
    // The picture as PNG bytes, as the command line writes a .png sheet.
    static QByteArray png();
};
