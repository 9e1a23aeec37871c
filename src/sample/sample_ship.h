// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

// A deterministic frame set of a ship turning: 11 pitch groups of 41 yaw steps,
// the 41st step of each group a full turn and so the same picture as the first.
// Frames are 36x36 on black and written as 24-bit BMP files ship000.bmp to ship450.bmp.
class SampleShip {
public:
    static QImage frame(int frameIndex);
    static QString fileName(int frameIndex);
    // Writes all 451 frames into folder, creating it if need be. Throws PlatformError.
    static void writeSet(const QString& folder);
};
