// SPDX-License-Identifier: MIT
#include "platform/picture_loader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QScopeGuard>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/bmp_bit_fields.h"
#include "platform/file_access.h"
#include "platform/little_endian.h"
#include "platform/out_of_memory.h"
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

constexpr qint64 allocationLimitBytes = qint64(PictureLoader::allocationLimitMiB) * 1024 * 1024;
static_assert(qint64(PictureLoader::maxFrameSide) * PictureLoader::maxFrameSide * 4 ==
              allocationLimitBytes);

// Throws when a header claims more pixels a side than a frame may have. Top-down
// BMPs give their height as a negative number.
void checkClaimedSize(qint64 width, qint64 height, const QString& path) {
    width = std::llabs(width);
    height = std::llabs(height);
    constexpr int side = PictureLoader::maxFrameSide;
    if (width > side || height > side) {
        throw PlatformError(
            path,
            QStringLiteral("the picture is %1x%2 pixels, larger than the %3x%3 a frame may be")
                .arg(width)
                .arg(height)
                .arg(side));
    }
}

// Qt's BMP reader leaves the pixels that run-length data skips (a delta, a line
// or the bitmap ended early) as it found the memory: uninitialised, so the
// same file would give different sheets. Decoding into a canvas cleared to
// colour index 0 makes them defined; Qt reuses a canvas of its size and format.
QImage rleCanvas(qint64 width, qint64 height) {
    height = std::llabs(height);
    if (width <= 0 || height <= 0) return {};  // Qt refuses the header itself
    QImage canvas(int(width), int(height), QImage::Format_Indexed8);
    if (canvas.isNull()) {
        // The header has passed the size check: no frame is refused for its size here.
        throw OutOfMemory(QStringLiteral("a %1x%2 picture").arg(width).arg(height));
    }
    canvas.fill(0);
    return canvas;
}

// The canvas to decode a BMP into, once its header has passed: a cleared one for
// run-length data, a null image (Qt makes its own) for any other. Qt's BMP
// reader hands back a partly filled picture, without an error, when the pixel
// data ends before the header says; for uncompressed data the header tells
// exactly how many bytes there must be, so a file cut short throws here, as
// does a header that claims more pixels than a frame may have.
QImage bmpCanvas(const QByteArray& bytes, const QString& path) {
    constexpr int fileHeaderSize = 14;
    if (bytes.size() < fileHeaderSize + 12) {
        throw PlatformError(path,
                            QStringLiteral("truncated BMP file (%1 bytes)").arg(bytes.size()));
    }
    const quint64 fileSize = quint64(bytes.size());
    const quint64 dataOffset = le32(bytes, 10);
    const quint32 infoSize = le32(bytes, 14);
    if (dataOffset > fileSize) {
        throw PlatformError(path,
                            QStringLiteral("BMP pixel data offset %1 lies past the end of the "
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
        return {};  // let Qt judge a header it may not know
    }
    checkClaimedSize(width, height, path);
    if ((compression == 1 && bitCount == 8) || (compression == 2 && bitCount == 4)) {
        return rleCanvas(width, height);
    }
    // Only uncompressed (0) and BITFIELDS (3, 6) data have a size fixed by the header.
    if (compression != 0 && compression != 3 && compression != 6) return {};
    if (width <= 0 || bitCount == 0 || bitCount > 32) return {};
    const quint64 rowBytes = ((quint64(width) * bitCount + 31) / 32) * 4;
    const quint64 needed = rowBytes * quint64(std::llabs(height));
    if (dataOffset + needed > fileSize) {
        throw PlatformError(path, QStringLiteral("truncated BMP file: its header declares %1 bytes "
                                                 "of pixel data, the file holds %2")
                                      .arg(needed)
                                      .arg(fileSize - dataOffset));
    }
    return {};
}

// Notes whether the reader asked for bytes past the end: run-length data has no
// length the header fixes, and Qt's BMP reader stops where the data runs out
// without an error. Opened unbuffered, so every request reaches readData as made.
class ReadTracker : public QBuffer {
public:
    bool ranOut() const { return ranOut_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = QBuffer::readData(data, maxSize);
        if (n < maxSize) ranOut_ = true;
        return n;
    }

private:
    bool ranOut_ = false;
};

QString readFailure(const QImageReader& reader) {
    if (reader.error() == QImageReader::UnsupportedFormatError) {
        return QStringLiteral("not a picture in a format this program reads");
    }
    return reader.errorString();
}

}  // namespace

QImage PictureLoader::load(const QString& path) {
    return loadIn(FileAccess::currentFolder, path, path);
}

QImage PictureLoader::loadIn(int folderFd, const QString& name, const QString& path) {
    // Opened without blocking and judged by the descriptor itself: a FIFO put
    // in a frame's place would otherwise block the open until a writer came,
    // and a check by name before opening could be raced. One open, one fstat
    // and one read per frame.
    int error = 0;
    const int fd = FileAccess::openToRead(folderFd, QFile::encodeName(name), error);
    if (fd < 0) {
        throw PlatformError(path, error == ENOENT ? QStringLiteral("no such file")
                                                  : PlatformError::systemReason(error));
    }
    const auto closeFd = qScopeGuard([fd] { FileAccess::closeReadOnly(fd); });
    EntryStatus st;
    if (const int failed = FileAccess::statusOfOpen(fd, st)) {
        throw PlatformError(path, PlatformError::systemReason(failed));
    }
    // A device, FIFO or socket is no picture file.
    if (!st.isRegular()) throw PlatformError(path, QStringLiteral("not a regular file"));

    // A frame file larger than this cannot hold a picture within the allocation
    // limit: its pixels, uncompressed at four bytes each, and a megabyte for
    // headers, a palette and a compressed format's overhead.
    constexpr qint64 maxFileBytes = allocationLimitBytes + 1024 * 1024;
    if (st.size > maxFileBytes) {
        throw PlatformError(
            path, QStringLiteral("the file is too large (%1 bytes) to be a frame").arg(st.size));
    }

    QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const qint64 n = FileAccess::read(fd, bytes.data() + got, bytes.size() - got, error);
        if (n < 0) throw PlatformError(path, PlatformError::systemReason(error));
        if (n == 0) break;  // the file shrank since it was looked at: judge what is there
        got += qsizetype(n);
    }
    bytes.truncate(got);
    return loadBytes(bytes, path);
}

QImage PictureLoader::loadBytes(const QByteArray& bytes, const QString& name) {
    if (bytes.isEmpty()) throw PlatformError(name, QStringLiteral("the file is empty"));

    const QByteArray format = formatFromMagic(bytes);
    const bool bmp = format == "bmp";
    QImage image = bmp ? bmpCanvas(bytes, name) : QImage();
    // Bit-field channels come out as Qt 6.8 decodes them, whatever the release.
    const std::optional<BmpBitFields> bitFields = bmp ? BmpBitFields::of(bytes) : std::nullopt;

    ReadTracker buffer;
    buffer.setData(bitFields ? bitFields->narrowed(bytes) : bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(allocationLimitMiB);
    if (!format.isEmpty()) reader.setAutoDetectImageFormat(false);
    // Every other reader tells the size from the header alone, before decoding.
    if (!bmp) {
        const QSize claimed = reader.size();
        if (claimed.isValid()) checkClaimedSize(claimed.width(), claimed.height(), name);
    }
    // read() reports failure by its result: a reused canvas is not null even then.
    const bool read = reader.read(&image);
    if (bmp && buffer.ranOut()) {
        throw PlatformError(name, QStringLiteral("truncated BMP file: its pixel data ends early"));
    }
    if (!read || image.isNull()) throw PlatformError(name, readFailure(reader));
    return bitFields ? bitFields->expanded(std::move(image)) : image;
}
