// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Writes images as Windows BMP files at exactly the path given, whatever its
// extension. A write is atomic: the file appears whole or not at all, and a file
// that was at that path stays as it was when the write fails.
class BmpWriter {
public:
    // The image as the bytes of a BMP file. Throws PlatformError when Qt cannot encode it.
    static QByteArray encode(const QImage& image);

    // Throws PlatformError naming the path when the target is not a regular file
    // (an atomic save would replace a device node or FIFO itself) or cannot be written.
    static void save(const QImage& image, const QString& path);
};
