// SPDX-License-Identifier: MIT
#include "app/widgets/icon_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>

#include "platform/platform_error.h"

QIcon IconFile::load(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) throw PlatformError(path, QStringLiteral("no such file"));
    if (!info.isFile()) throw PlatformError(path, QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw PlatformError(path, file.errorString());
    // An icon file is small; one read, then decoding from memory, so a file that
    // changes while it is read cannot mix two versions.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw PlatformError(path, file.errorString());

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    reader.setDecideFormatFromContent(false);
    QIcon icon;
    QString failure;
    do {
        const QImage image = reader.read();
        if (image.isNull()) {
            failure = reader.errorString();
            break;
        }
        icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    if (icon.isNull()) {
        throw PlatformError(path, QStringLiteral("not an icon file (%1)").arg(failure));
    }
    return icon;
}
