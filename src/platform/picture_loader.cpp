#include "platform/picture_loader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

#include "platform/platform_error.h"

namespace {

// Picks the reader from the first bytes, so a frame costs one open and one read
// and no probing through every image plugin. Unknown content is left to Qt.
QByteArray formatFromMagic(const QByteArray& bytes) {
    if (bytes.startsWith("BM")) return QByteArrayLiteral("bmp");
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return QByteArrayLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff")) return QByteArrayLiteral("jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return QByteArrayLiteral("gif");
    return {};
}

quint32 le32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
quint16 le16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at);
}

// Qt's BMP reader hands back a partly filled picture, without an error, when the
// pixel data ends before the header says. For uncompressed data the header
// tells exactly how many bytes there must be, so check that first.
void checkBmpLength(const QByteArray& bytes, const QString& path) {
    constexpr int fileHeaderSize = 14;
    if (bytes.size() < fileHeaderSize + 12) {
        throw PlatformError(path, QStringLiteral("truncated BMP file (%1 bytes)").arg(bytes.size()));
    }
    const quint64 fileSize = quint64(bytes.size());
    const quint64 dataOffset = le32(bytes, 10);
    const quint32 infoSize = le32(bytes, 14);
    if (dataOffset > fileSize) {
        throw PlatformError(path, QStringLiteral("BMP pixel data offset %1 lies past the end of the "
                                                 "file (%2 bytes)")
                                      .arg(dataOffset)
                                      .arg(fileSize));
    }
    qint64 width = 0;
    qint64 height = 0;
    quint32 bitCount = 0;
    quint32 compression = 0;
    if (infoSize == 12) {  // OS/2 core header
        width = le16(bytes, 18);
        height = le16(bytes, 20);
        bitCount = le16(bytes, 24);
    } else if (infoSize >= 16 && bytes.size() >= fileHeaderSize + 20) {
        width = qint32(le32(bytes, 18));
        height = qint32(le32(bytes, 22));
        bitCount = le16(bytes, 28);
        compression = bytes.size() >= fileHeaderSize + 20 ? le32(bytes, 30) : 0;
    } else {
        return;  // let Qt judge a header it may not know
    }
    // Only uncompressed (0) and BITFIELDS (3, 6) data have a size fixed by the header.
    if (compression != 0 && compression != 3 && compression != 6) return;
    if (width <= 0 || bitCount == 0 || bitCount > 32) return;
    const quint64 rowBytes = ((quint64(width) * bitCount + 31) / 32) * 4;
    const quint64 needed = rowBytes * quint64(std::llabs(height));
    if (dataOffset + needed > fileSize) {
        throw PlatformError(path, QStringLiteral("truncated BMP file: its header declares %1 bytes "
                                                 "of pixel data, the file holds %2")
                                      .arg(needed)
                                      .arg(fileSize - dataOffset));
    }
}

}  // namespace

QImage PictureLoader::load(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) throw PlatformError(path, QStringLiteral("no such file"));
    // Opening a FIFO would block until a writer comes; a device is no picture file.
    if (!info.isFile()) throw PlatformError(path, QStringLiteral("not a regular file"));

    // A frame file larger than this cannot hold a picture within the allocation limit.
    constexpr qint64 maxFileBytes = qint64(allocationLimitMiB) * 1024 * 1024;
    if (info.size() > maxFileBytes) {
        throw PlatformError(path, QStringLiteral("the file is too large (%1 bytes) to be a frame")
                                      .arg(info.size()));
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw PlatformError(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw PlatformError(path, file.errorString());
    file.close();
    if (bytes.isEmpty()) throw PlatformError(path, QStringLiteral("the file is empty"));

    const QByteArray format = formatFromMagic(bytes);
    if (format == "bmp") checkBmpLength(bytes, path);

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(allocationLimitMiB);
    if (!format.isEmpty()) reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull()) {
        const QString why = reader.error() == QImageReader::UnsupportedFormatError
                                ? QStringLiteral("not a picture in a format this program reads")
                                : reader.errorString();
        throw PlatformError(path, why);
    }
    return image;
}
