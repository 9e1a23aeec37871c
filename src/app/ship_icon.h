// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// The program's icon: a small ship seen from above, nose up, on a transparent
// ground. It is painted, not drawn by hand, so every size comes from one design.
class ShipIcon {
public:
    // The sizes of the program's icon file.
    static QList<int> icoSizes() { return {16, 32, 48}; }

    // The ship at size x size pixels, ARGB32 with a transparent ground.
    static QImage paint(int size);

    // One ICO file holding the given images, each encoded by Qt's ico plugin.
    // Throws PlatformError when an image cannot be encoded.
    static QByteArray encodeIco(const QList<QImage>& images);

    // Writes the icon file at path, atomically. Throws PlatformError.
    static void writeIco(const QString& path, const QList<int>& sizes = icoSizes());
    static void writePng(const QString& path, int size);
};
