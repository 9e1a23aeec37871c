#include "platform/bmp_writer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include "platform/atomic_file.h"
#include "platform/platform_error.h"

QByteArray BmpWriter::encode(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(image)) {
        throw PlatformError(QString(),
                            QStringLiteral("cannot encode the image as BMP: ") + writer.errorString());
    }
    return bytes;
}

void BmpWriter::checkTarget(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) throw PlatformError(path, QStringLiteral("is a folder"));
    if (info.exists() && !info.isFile()) {
        throw PlatformError(path, QStringLiteral("is not a regular file"));
    }
}

void BmpWriter::save(const QImage& image, const QString& path) {
    // Encoded before the target is touched, and the error names the target.
    QByteArray bytes;
    try {
        bytes = encode(image);
    } catch (const PlatformError& e) {
        throw PlatformError(path, e.reason());
    }
    AtomicFile file(path);
    file.write(bytes);
    file.commit();
}
