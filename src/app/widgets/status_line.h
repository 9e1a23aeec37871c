// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QString>

// The status line: a label that assistive technology sees as the window's
// status bar, named by its text, so that a screen reader's "read the status
// bar" finds it. Each new verdict is announced once: where Qt has them (6.8
// on) by an announcement, before that by a notification inside the status bar
// that shows. Screen readers speak a status bar's change of name only while
// it has the focus, which it never takes.
//
// A verdict shown while the window is not active (it is coming back from a
// dialog, or not yet shown) is announced when the focus is back in the
// window: the reader speaks the window and the control with the focus as it
// comes back, and speech about them would cut a verdict sent before.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(const QString& text, QWidget* parent = nullptr);

    // Shows text; a text other than the one shown is announced.
    void showVerdict(const QString& text);

    // The object that screen readers are told of each new verdict through.
    QObject* notice() const { return notice_; }

private:
    void announce();

    QObject* notice_;
    bool announcePending_ = false;
};
