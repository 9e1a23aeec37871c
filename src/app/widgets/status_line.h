// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QString>

// The status line: a label that assistive technology sees as the window's
// status bar, named by its text, so that a screen reader's "read the status
// bar" finds it. Each new verdict is announced once: by the change of name that
// a new text brings and, where Qt has them (6.8 on), by an announcement.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(const QString& text, QWidget* parent = nullptr);

    // Shows text; a text other than the one shown is announced.
    void showVerdict(const QString& text);

    // The object that screen readers are told of each new verdict through.
    QObject* notice() const { return notice_; }

private:
    QObject* notice_;
};
