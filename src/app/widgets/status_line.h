// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QSet>
#include <QString>

// The status line: a label that assistive technology sees as the window's
// status bar, named by its text, so that a screen reader's "read the status
// bar" finds it. Each new verdict is announced once: where Qt has them (6.8
// on) by an announcement made by a notification inside the status bar, before
// that by that notification showing. Screen readers speak a status bar's change of name only while
// it has the focus, which it never takes.
//
// A verdict shown while the window is not active (it is coming back from a
// dialog, or not yet shown) is announced once screen readers have been told
// that the focus is back in the window: the reader speaks the window and the
// control with the focus as it comes back, and speech about them would cut a
// verdict sent before.
//
// Nor is a verdict announced while a key that the window got is still held
// down: Orca 48 hears of keys from the X server on its own, and may hear of
// the press that brought the verdict only after the window has answered it;
// each press it hears of cuts off what it was saying. It is announced as the
// last such key is released, a press Orca has heard of by then, or, in a
// window coming back, once the focus is told of: a press that closed a dialog
// is released where the window never hears of it.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(const QString& text, QWidget* parent = nullptr);
    ~StatusLine() override;

    // Shows text; a text other than the one shown is announced.
    void showVerdict(const QString& text);

    // The object that screen readers are told of each new verdict through.
    QObject* notice() const { return notice_; }

    // Screen readers have been told where the focus is in the window: a
    // verdict waiting for the focus to come back is announced now.
    void focusToldOf();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void announce();
    void announceWhenReady();

    QObject* notice_;
    bool announcePending_ = false;
    // The keys pressed in the application and not yet released.
    QSet<int> keysDown_;
    // The window has been left since the focus was last told of in it.
    bool left_ = false;
};
