// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QString>

// Window icons from icon files. The file's content must be an ICO; every image
// it holds becomes one size of the icon.
class IconFile {
public:
    // Throws PlatformError (file, reason) when the file is missing, is not a
    // regular file, cannot be read or holds no icon image.
    static QIcon load(const QString& path);
};
