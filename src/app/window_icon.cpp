// SPDX-License-Identifier: MIT
#include "app/window_icon.h"

#include <QWidget>

#include <cstdio>

#include "app/widgets/icon_file.h"
#include "platform/platform_error.h"

QIcon WindowIcon::builtIn() {
    // Read afresh each time: an icon held past the application's end would free
    // its pixmaps without a GUI.
    try {
        return IconFile::load(QStringLiteral(":/tessarine/tTessarine.ico"));
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "tessarine: the built-in icon is broken: %s\n",
                     qPrintable(e.message()));
        return QIcon();
    }
}

void WindowIcon::setFromFile(QWidget& window, const QString& programFolder) {
    try {
        window.setWindowIcon(IconFile::load(programFolder + QStringLiteral("/tTessarine.ico")));
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "tessarine: cannot load icon %s\n", qPrintable(e.message()));
    }
}
