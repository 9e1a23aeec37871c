// SPDX-License-Identifier: MIT
// What the window leaves in the user's settings: nothing. The program runs
// alone: the other window tests' dialogs write where this one looks.
#include <QFileDialog>
#include <QSettings>

#include <gtest/gtest.h>

#include <vector>

#include "support/app_fixtures.h"

using namespace app_fixtures;

namespace {

bool fileDialogSettingsWritten() {
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    return qt.childGroups().contains(QStringLiteral("FileDialog"));
}
void forgetFileDialogSettings() {
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    qt.remove(QStringLiteral("FileDialog"));
    qt.sync();
}

}  // namespace

// Qt's file dialog records its history in the user's settings as it is
// destroyed (on Windows in the registry, whatever path is set); the dialog the
// program gives up at its end is never destroyed, so nothing is written.
TEST(SaveDialogAtTheEnd, GivenUpItWritesNoSettings) {
    forgetFileDialogSettings();
    {
        TestWindow w;
        w.openWindow();
        // Reachable to the end of the process, as the program's is.
        static std::vector<QFileDialog*> givenUp;
        givenUp.push_back(w.window->releaseSaveDialog());
        w.c.reset();
        w.window.reset();
    }
    EXPECT_FALSE(fileDialogSettingsWritten());
    // The same window with its dialog destroyed: the write that the row above
    // would see.
    {
        TestWindow w;
        w.openWindow();
    }
    EXPECT_TRUE(fileDialogSettingsWritten());
    forgetFileDialogSettings();
}
