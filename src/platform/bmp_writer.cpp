// SPDX-License-Identifier: MIT
#include "platform/bmp_writer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <limits>

#include "platform/atomic_file.h"
#include "platform/platform_error.h"

namespace {

// An opaque 32-bit image as Qt's BMP writer writes it, byte for byte: a 24-bit
// bottom-up BMP with a 40-byte info header. Qt's writer first loads every image
// format plugin, and the libraries behind them, to ask whether one would rather
// write BMP; for a sheet that costs far more than the encoding itself.
// Empty when the file would be too large for a BMP header.
QByteArray encodeRgb32(const QImage& image) {
    constexpr qint64 headerSize = 14 + 40;
    const qint64 width = image.width();
    const qint64 height = image.height();
    const qint64 rowBytes = (width * 24 + 31) / 32 * 4;
    const qint64 fileSize = headerSize + rowBytes * height;
    if (fileSize > std::numeric_limits<qint32>::max()) return {};
    QByteArray bytes(qsizetype(fileSize), '\0');
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    const auto put32 = [out](int at, quint32 v) { qToLittleEndian(v, out + at); };
    const auto put16 = [out](int at, quint16 v) { qToLittleEndian(v, out + at); };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, quint32(fileSize));
    put32(10, quint32(headerSize));
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    put16(26, 1);   // planes
    put16(28, 24);  // bits per pixel
    put32(34, quint32(rowBytes * height));
    // Qt's writer puts 72 dpi where the image has no resolution.
    put32(38, quint32(image.dotsPerMeterX() ? image.dotsPerMeterX() : 2834));
    put32(42, quint32(image.dotsPerMeterY() ? image.dotsPerMeterY() : 2834));
    uchar* row = out + headerSize;
    for (qint64 y = height - 1; y >= 0; --y, row += rowBytes) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(int(y)));
        uchar* b = row;
        for (qint64 x = 0; x < width; ++x) {
            *b++ = uchar(qBlue(in[x]));
            *b++ = uchar(qGreen(in[x]));
            *b++ = uchar(qRed(in[x]));
        }
    }
    return bytes;
}

}  // namespace

QByteArray BmpWriter::encode(const QImage& image) {
    if (image.format() == QImage::Format_RGB32 && !image.isNull()) {
        QByteArray direct = encodeRgb32(image);
        if (!direct.isEmpty()) return direct;
    }
    QByteArray bytes;

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(image)) {
        throw PlatformError(
            QString(), QStringLiteral("cannot encode the image as BMP: ") + writer.errorString());
    }
    return bytes;
}

void BmpWriter::save(const QImage& image, const QString& path) {
    // Encoded before the target is touched, and the error names the target.
    QByteArray bytes;
    try {
        bytes = encode(image);
    } catch (const PlatformError& e) {
        throw PlatformError(path, e.reason());
    }
    AtomicFile::save(path, bytes);
}
