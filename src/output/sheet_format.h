// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <optional>

class QImage;

// The file formats the command line writes a sheet in, and which one a file's
// name asks for. The window's Save writes BMP whatever the name.
class SheetFormat {
public:
    enum class Kind { Bmp, Png };

    // The extension of a file's own name: the text after its last dot, a dot
    // that begins the name not counting ("x.tar.png" has "png", ".hidden" and
    // "dir.png/flat" none). Empty when there is none.
    static QString extension(const QString& path);

    // The format a name asks for: PNG for the extension "png" in any case, BMP
    // for "bmp" in any case or no extension, nothing for any other.
    static std::optional<Kind> forName(const QString& path);

    // The format named by a word as --format takes it: "bmp" or "png".
    static std::optional<Kind> named(const QString& word);
    // The lower-case extension of a format's files, without the dot.
    static QLatin1String extensionOf(Kind kind);

    // The sheet as the bytes of a file in the format; the same image always
    // gives the same bytes. Throws PlatformError when Qt cannot encode it.
    static QByteArray encode(const QImage& sheet, Kind kind);
};
