// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

// Writes sheets as BMP files. Each file is written atomically; writing a pair
// encodes and writes both to temporary files first and puts them in place only
// when both have been written whole, so a failure leaves neither target changed.
class SheetSaver {
public:
    static void save(const QImage& sheet, const QString& path);
    static void savePair(const QImage& flat, const QString& flatPath, const QImage& tilt,
                         const QString& tiltPath);
};
