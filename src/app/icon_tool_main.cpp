// SPDX-License-Identifier: MIT
// tessarine-icon: paints the program's ship icon.
//   tessarine-icon FILE              the icon file (ICO, 16, 32 and 48 pixels)
//   tessarine-icon --png SIZE FILE   one PNG of SIZE x SIZE pixels
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "app/ship_icon.h"
#include "platform/platform_error.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessarine-icon"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Paints Tessarine's ship icon."));
    parser.addHelpOption();
    const QCommandLineOption pngOption(QStringLiteral("png"),
                                       QStringLiteral("Write one PNG of <size> pixels square."),
                                       QStringLiteral("size"));
    parser.addOption(pngOption);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The file to write."));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        std::fprintf(stderr, "tessarine-icon: expected one FILE\n%s",
                     qPrintable(parser.helpText()));
        return 2;
    }
    try {
        if (parser.isSet(pngOption)) {
            bool ok = false;
            const int size = parser.value(pngOption).toInt(&ok);
            if (!ok || size < 1 || size > 4096) {
                std::fprintf(stderr, "tessarine-icon: --png wants a size from 1 to 4096\n");
                return 2;
            }
            ShipIcon::writePng(args.first(), size);
        } else {
            ShipIcon::writeIco(args.first());
        }
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "tessarine-icon: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
