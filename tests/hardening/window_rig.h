// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <memory>

class MainWindow;
class QLabel;
class QPushButton;
class DirectoryList;
class FileListView;

namespace hardening {

// Collects what the code under test writes to stderr (fd 2) while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Ends the capture (once) and returns what was written.
    QString finish();

private:
    QTemporaryFile file_;
    int saved_ = -1;
    QString text_;
};

// The main window in a program folder of its own, with its message boxes
// recorded instead of shown and its controls found by their names.
class WindowRig {
public:
    WindowRig();
    ~WindowRig();

    MainWindow& window() { return *window_; }
    QPushButton* cmdDraw() const { return cmdDraw_; }
    QPushButton* cmdSave() const { return cmdSave_; }
    DirectoryList* dir1() const { return dir1_; }
    FileListView* file1() const { return file1_; }
    QString status() const;
    QColor statusColour() const;
    const QStringList& messages() const { return messages_; }

    // Opens folder in the directory list, as a user's pick does.
    void openFolder(const QString& folder);
    // Clicks the button with the mouse; returns what the window wrote to stderr meanwhile.
    QString click(QPushButton* button);
    // Clicks Save and answers its file dialogs with these names in turn (the
    // dialog hands each over as chosen); a dialog past the list is cancelled.
    // Returns stderr meanwhile and sets dialogsShown.
    QString save(const QStringList& names, int* dialogsShown = nullptr);

private:
    QTemporaryDir programFolder_;
    QStringList messages_;
    std::unique_ptr<MainWindow> window_;
    QPushButton* cmdDraw_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    DirectoryList* dir1_ = nullptr;
    FileListView* file1_ = nullptr;
    QLabel* status_ = nullptr;
};

inline const QColor red(255, 0, 0);
inline const QColor green(0, 255, 0);

}  // namespace hardening
