// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QString>

class QWidget;

// The program's icon: built in through the resources, and read from the icon
// file in the program's folder whenever a window opens.
class WindowIcon {
public:
    // The icon compiled into the program.
    static QIcon builtIn();

    // Gives window the icon of the icon file, tTessarine.ico in programFolder. A
    // file that is missing, unreadable or no icon leaves the window's icon as it
    // was and writes one warning line to stderr; the window works the same
    // without it.
    static void setFromFile(QWidget& window, const QString& programFolder);
};
