// SPDX-License-Identifier: MIT
#include "app/widgets/window_activation.h"

#include <QWidget>

void WindowActivation::returnTo(QWidget* owner) {
    if (!owner) return;
    // For an owner that is itself a top-level window, window() gives back owner.
    QWidget* window = owner->window();
    if (!window->isVisible()) return;
    window->raise();
    window->activateWindow();
}
