// SPDX-License-Identifier: MIT
// The window tests need one QApplication for the whole run, made before any
// test and always on the offscreen platform. Listing the tests, as the build
// does, needs none: so the build runs no Qt application that could print notices.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// The offscreen platform reads fonts from one folder only, on Windows not the
// system's list of fonts: the system's fonts folder, or under Wine, whose
// fonts folder is empty, Wine's own. (Wine hands no QT_ variable from the
// caller's environment on to the program, so none can be set for it.)
void chooseFontFolder() {
#ifdef Q_OS_WIN
    if (!qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR")) return;
    QString wine = qEnvironmentVariable("WINEDATADIR");
    if (wine.startsWith(QLatin1String("\\??\\"))) wine.remove(0, 4);
    for (const QString& folder : {qEnvironmentVariable("WINDIR") + QStringLiteral("/Fonts"),
                                  wine + QStringLiteral("/fonts")}) {
        if (!QDir(folder).entryList({QStringLiteral("*.ttf")}, QDir::Files).isEmpty()) {
            qputenv("QT_QPA_FONTDIR", QFile::encodeName(folder));
            break;
        }
    }
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    chooseFontFolder();
    // Qt's file dialog keeps its history in the user's settings; tests keep theirs apart.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarine"));
#ifdef Q_OS_WIN
    // What a desktop's font configuration does elsewhere: the offscreen
    // platform's "Sans Serif" is Windows' own sans-serif face, not the first
    // font of the folder.
    QFont::insertSubstitution(QStringLiteral("Sans Serif"), QStringLiteral("Tahoma"));
#endif
    return RUN_ALL_TESTS();
}
