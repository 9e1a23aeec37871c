// SPDX-License-Identifier: MIT
#include "app/widgets/cancel_on_release.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

CancelOnRelease::CancelOnRelease(QDialog& dialog) : QObject(&dialog), dialog_(dialog) {
    dialog_.installEventFilter(this);
    // A release goes to the control with the focus, which keeps it.
    qApp->installEventFilter(this);
}

bool CancelOnRelease::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &dialog_ && event->type() == QEvent::Hide) pressed_ = false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    if (event->type() == QEvent::KeyPress) {
        // Only a press that comes to the dialog itself: one its controls did
        // not take (an open completion list takes Escape to close itself).
        if (watched != &dialog_) return false;
        if (!key->isAutoRepeat()) pressed_ = true;
        event->accept();
        return true;
    }
    const bool inDialog =
        watched == &dialog_ ||
        (watched->isWidgetType() && dialog_.isAncestorOf(static_cast<QWidget*>(watched)));
    if (!inDialog || key->isAutoRepeat() || !pressed_) return false;
    pressed_ = false;
    dialog_.reject();
    return true;
}
