// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// A dialog of the main window has no task bar entry of its own, yet some X11
// window managers (fluxbox) list every window that does not say so, transient
// or not: the window says so with _NET_WM_STATE_SKIP_TASKBAR.
class TaskBarHint {
public:
    // Asks that window, not shown yet, be left off the task bar. Off X11 the
    // window system decides by the window's parent alone, and nothing is done.
    static void leaveOff(QWidget& window);
};
