// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <ostream>

#include "app/main_window.h"
#include "app/widgets/message_service.h"
#include "support/qt_printers.h"

// main_window.h declares the controls' classes.

namespace app_fixtures {

inline const QColor red(255, 0, 0);
inline const QColor green(0, 255, 0);

// A program's folder in a temporary folder: a copy of the built program file and
// of its icon file, and whatever a test adds.
class ProgramFolder {
public:
    ProgramFolder();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    QString iconPath() const { return file(QStringLiteral("tTessarine.ico")); }

private:
    QTemporaryDir dir_;
};

// Makes the process's current folder another one for as long as it lives.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder);
    ~CurrentFolder();

private:
    QString before_;
};

// Answers message boxes without showing any: records each text and calls a
// probe first, which sees the window exactly as it is while the box is open.
class RecordingMessages : public MessageService {
public:
    explicit RecordingMessages(QStringList* texts, std::function<void(const QString&)> probe = {})
        : texts_(texts), probe_(std::move(probe)) {}
    void show(QWidget*, const QString& text) override {
        if (probe_) probe_(text);
        texts_->push_back(text);
    }

private:
    QStringList* texts_;
    std::function<void(const QString&)> probe_;
};

// The window's controls, found by their names as the user's tools would.
struct Controls {
    explicit Controls(MainWindow& window);

    MainWindow* window;
    QPushButton* cmdDraw;
    QPushButton* cmdSave;
    DriveList* drive1;
    DirectoryList* dir1;
    FileListView* file1;
    QLabel* status;
    QWidget* picWork;
    QFileDialog* dlgCommon;
    QAction* mnuAbout;

    QString statusText() const;
    QColor statusColour() const;
    QColor statusBackground() const;
    int entryCount() const;
    // Opens a folder in the directory list, as a double-click does.
    void openFolder(const QString& folder);
};

// A window in a program folder of its own, with its controls, and a folder for
// frames beside it: what the window's fixtures and scenarios are built on.
struct TestWindow {
    // Makes the window, anew if there is one; with recordMessages its message
    // boxes go to messages instead of the screen.
    void openWindow(bool recordMessages = false);
    // Opens the frame folder, which holds a set of 451 by now: Draw is enabled.
    void openFrames();
    // Shows the window and waits until it is on screen.
    void showWindow();

    ProgramFolder program;
    QTemporaryDir frames;
    QStringList messages;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Controls> c;
};

// The buttons and the status line at one moment.
struct WindowState {
    bool drawEnabled;
    bool saveEnabled;
    QString text;
    QColor colour;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};
WindowState stateOf(const Controls& controls);
void PrintTo(const WindowState& s, std::ostream* os);

// The root folder of the file system that holds the temporary folders: "/",
// on Windows their drive's ("C:/").
QString systemRoot();
// The icon file that the build made beside the programs.
QString builtIconPath();

// A one-colour ICO of the given size, for telling icon files apart.
QByteArray solidIco(const QColor& colour, int size = 32);
// The colour in the middle of an icon's 32-pixel image.
QColor iconColour(const QIcon& icon);
// Whether two icons look the same at 16, 32 and 48 pixels.
bool sameIcon(const QIcon& a, const QIcon& b);
// The lines of captured stderr text that the program wrote ("tessarine: ...").
QStringList programLines(const std::string& captured);

}  // namespace app_fixtures
