// SPDX-License-Identifier: MIT
// The window tests need one QApplication for the whole run, made before any
// test and always on the offscreen platform. Listing the tests, as the build
// does, needs none: so the build runs no Qt application that could print notices.
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's file dialog keeps its history in the user's settings; tests keep theirs apart.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarine"));
    return RUN_ALL_TESTS();
}
