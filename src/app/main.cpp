// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QFileDialog>
#include <QScreen>
#include <QSettings>
#include <QStyle>

#include <memory>

#include "app/bridge_message_filter.h"
#include "app/display_guard.h"
#include "app/main_window.h"
#include "app/utf8_locale.h"
#include "app/window_icon.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/standard_descriptors.h"

namespace {

// A display that cannot be opened ends the program here, with one line.
QApplication* makeApplication(int& argc, char** argv) {
    const DisplayGuard guard(argc, argv);
    return new QApplication(argc, argv);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!StandardDescriptors::openMissing()) return StandardDescriptors::exitStatus;
    // A Save past the file-size limit fails with a message instead of ending the window.
    try {
        Interruption::ignoreFileSizeSignal();
    } catch (const PlatformError&) {
        return Interruption::cannotIgnoreStatus;
    }
    Utf8Locale::choose();
    const std::unique_ptr<QApplication> application(makeApplication(argc, argv));
    QApplication& app = *application;
    const BridgeMessageFilter bridgeMessages;
    QApplication::setApplicationName(QStringLiteral("Tessarine"));
    QApplication::setApplicationVersion(QStringLiteral(TESSARINE_VERSION));
    // The desktop entry's id: the desktop matches the window to its entry and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(TESSARINE_APP_ID));
    QApplication::setWindowIcon(WindowIcon::builtIn());
    // The program keeps no settings and writes nothing but the sheets it is told
    // to; Qt's file dialog would record its history in the user's QtProject.conf.
    // A folder that can never exist leaves it nowhere to read or write them.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));

    MainWindow window(QCoreApplication::applicationDirPath());
    window.adjustSize();
    if (const QScreen* screen = window.screen()) {
        window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                               screen->availableGeometry()));
    }
    window.show();
    const int status = app.exec();
    // Held in a static, the dialog stays reachable to the end, as it is meant to.
    static QFileDialog* const endsWithTheProcess = window.releaseSaveDialog();
    (void)endsWithTheProcess;
    return status;
}
