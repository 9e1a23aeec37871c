// SPDX-License-Identifier: MIT
// Writes the fuzz seed corpus into a folder: each BMP variant the test fixtures
// build by hand, a frame as Qt's own BMP writer stores it, and the same frame
// as PNG and JPEG.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <cstdio>

#include "support/bmp_bytes.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessarine-fuzz-seeds FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "tessarine-fuzz-seeds: cannot create %s\n", argv[1]);
        return 1;
    }
    int written = 0;
    const auto variants = fixtures::bmpVariants();
    for (const auto& v : variants) {
        QString name = v.name;
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        if (!writeFile(folder.filePath(name + QStringLiteral(".bmp")), v.bytes)) return 1;
        ++written;
    }
    // A 36x36 frame with colour everywhere, so a lost row or column shows.
    QImage frame(36, 36, QImage::Format_RGB32);
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 36; ++x) frame.setPixel(x, y, qRgb(x * 7, y * 7, (x + y) * 3));
    }
    for (const char* format : {"BMP", "PNG", "JPEG"}) {
        const QString path =
            folder.filePath(QStringLiteral("qt-frame.") + QString::fromLatin1(format).toLower());
        if (!frame.save(path, format)) {
            std::fprintf(stderr, "tessarine-fuzz-seeds: cannot write a %s frame\n", format);
            return 1;
        }
        ++written;
    }
    std::printf("%d seeds in %s\n", written, qPrintable(folder.path()));
    return 0;
}
