// SPDX-License-Identifier: MIT
// tessarine-icon SIZE FILE: paints the program's ship icon as one PNG of
// SIZE x SIZE pixels. The build paints the icon theme's sizes with it and makes
// the icon file of three of them.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "app/ship_icon.h"
#include "platform/platform_error.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessarine-icon"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Paints Tessarine's ship icon as a PNG."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("size"),
                                 QStringLiteral("The width and height in pixels."));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The PNG file to write."));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "tessarine-icon: expected SIZE and FILE\n%s",
                     qPrintable(parser.helpText()));
        return 2;
    }
    bool ok = false;
    const int size = args[0].toInt(&ok);
    if (!ok || size < 1 || size > 4096) {
        std::fprintf(stderr, "tessarine-icon: SIZE must be from 1 to 4096\n");
        return 2;
    }
    try {
        ShipIcon::writePng(args[1], size);
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "tessarine-icon: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
