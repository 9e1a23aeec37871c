// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

// The program's icon: a small ship seen from above, nose up, on a transparent
// ground. It is painted, not drawn by hand, so every size comes from one design.
class ShipIcon {
public:
    // The ship at size x size pixels, ARGB32 with a transparent ground.
    static QImage paint(int size);

    // Writes the ship at size x size pixels as a PNG at path, atomically.
    // Throws PlatformError.
    static void writePng(const QString& path, int size);
};
