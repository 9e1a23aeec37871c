// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <memory>

#include "support/app_fixtures.h"

class MainWindow;
class QPushButton;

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

// The main window, shown, in a program folder of its own, with its message
// boxes recorded instead of shown.
class WindowRig {
public:
    WindowRig();
    ~WindowRig();

    MainWindow& window() { return *window_; }
    app_fixtures::Controls& controls() { return *controls_; }
    const QStringList& messages() const { return messages_; }

    // Clicks the button with the mouse; returns what the window wrote to stderr meanwhile.
    QString click(QPushButton* button);
    // Clicks Save and answers its file dialogs with these names in turn, each
    // handed over as the dialog hands over a name it accepts, whatever the
    // dialog would make of it; a dialog past the list is cancelled. Returns
    // stderr meanwhile and sets dialogsShown.
    QString save(const QStringList& names, int* dialogsShown = nullptr);

private:
    QTemporaryDir programFolder_;
    QStringList messages_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<app_fixtures::Controls> controls_;
};

}  // namespace hardening
