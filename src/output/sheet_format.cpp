// SPDX-License-Identifier: MIT
#include "output/sheet_format.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "platform/bmp_writer.h"
#include "platform/platform_error.h"

// Chooses a sheet's format from a path or a format word, and encodes the image in memory. forName
// ignores the extension's letter case, while named compares the word exactly with extensionOf: PNG
// is accepted as an extension but not as a word.
QString SheetFormat::extension(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers no dot (-1) and a leading dot (0); a.png has its dot at 1 and gives png.
    if (dot <= 0) return {};
    return name.mid(dot + 1);
}

std::optional<SheetFormat::Kind> SheetFormat::forName(const QString& path) {
    const QString ext = extension(path);
    // A name ending in a dot also has an empty extension, so it becomes BMP.
    if (ext.isEmpty() || ext.compare(QLatin1String("bmp"), Qt::CaseInsensitive) == 0) {
        return Kind::Bmp;
    }
    if (ext.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0) return Kind::Png;
    return std::nullopt;
}

std::optional<SheetFormat::Kind> SheetFormat::named(const QString& word) {
    for (const Kind kind : {Kind::Bmp, Kind::Png}) {
        if (word == extensionOf(kind)) return kind;
    }
    return std::nullopt;
}

QLatin1String SheetFormat::extensionOf(Kind kind) {
    return kind == Kind::Png ? QLatin1String("png") : QLatin1String("bmp");
}

QByteArray SheetFormat::encode(const QImage& sheet, Kind kind) {
    if (kind == Kind::Bmp) return BmpWriter::encode(sheet);
    // Qt's PNG writer at its default compression, with no text or time of its
    // own: the bytes depend on the pixels alone.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is given outright because a buffer has no file name to take it from.
    QImageWriter writer(&buffer, "png");
    if (!writer.write(sheet)) {
        throw PlatformError(
            QString(), QStringLiteral("cannot encode the image as PNG: ") + writer.errorString());
    }
    return bytes;
}
