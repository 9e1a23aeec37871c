// SPDX-License-Identifier: MIT
#pragma once

// Qt ends a program that cannot open its display with an abort and four lines
// about platform plugins. While a DisplayGuard lives, which is while the
// application object is made, Qt's messages are held back; if Qt gives up for
// want of a display, the program prints one line naming the display it tried
// and exits with status 1 instead. Otherwise the messages held go on, in their
// order, to the handler that was there before.
//
// Qt's own verdict is awaited rather than a display probed beforehand: only the
// platform plugin knows which display it will try (its choice among Wayland and
// X11, the display's syntax, host names, abstract sockets) and whether it is let
// in (authorisation), so a probe of its own would either turn away a display Qt
// could use or let Qt's abort through.
class DisplayGuard {
public:
    DisplayGuard(int argc, char** argv);
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};
