// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// When a modal window closes, the window manager decides which window is
// active next, and not every one gives the activation back to the window
// beneath (openbox now and then gives it to none: keys then do nothing until
// a click). So the owner of each dialog and message box asks for it itself.
class WindowActivation {
public:
    // Raises the window that holds owner and asks for it to be activated; a
    // hidden or missing owner is left alone.
    static void returnTo(QWidget* owner);
};
