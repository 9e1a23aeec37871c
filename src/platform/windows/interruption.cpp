// SPDX-License-Identifier: MIT
#include "platform/interruption.h"

#include <csignal>

#include "platform/platform_error.h"
#include "platform/windows/win_system.h"

// Windows has no such signals: a console program hears Ctrl+C, Ctrl+Break and
// the console's closing (and the user's logging off, the machine's shutting
// down) through a console control handler, which runs in a thread of its own.
// Each is noted as the signal a POSIX run would have had: SIGINT, SIGBREAK,
// a hang-up (1, SIGHUP's number) and SIGTERM. A handler that returns TRUE
// keeps the process alive for Ctrl+C and Ctrl+Break; for the others Windows
// ends the process once the handler returns, so the handler waits instead,
// until the work has put its pair in place and ended the process (Windows
// allows it five seconds).

namespace {

volatile LONG noted = 0;
// Set once a stop is noted, for waits that a stop ends (win::waitForStop);
// made by catchSignals().
HANDLE stopped = nullptr;

constexpr int consoleClosed = 1;

BOOL WINAPI note(DWORD event) {
    int signal = SIGTERM;
    switch (event) {
        case CTRL_C_EVENT:
            signal = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
            signal = SIGBREAK;
            break;
        case CTRL_CLOSE_EVENT:
            signal = consoleClosed;
            break;
        default:
            break;
    }
    InterlockedCompareExchange(&noted, signal, 0);
    if (stopped) win::calls().setEvent(stopped);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    win::calls().sleep(INFINITE);
    return TRUE;
}

}  // namespace

const int Interruption::signalNumbers[4] = {SIGINT, SIGTERM, SIGBREAK, consoleClosed};

void Interruption::catchSignals() {
    if (!stopped) stopped = win::calls().createEvent(nullptr, TRUE, FALSE, nullptr);
    if (!stopped) {
        throw PlatformError({}, QStringLiteral("cannot catch signals: CreateEventW: ") +
                                    PlatformError::systemReason(win::lastErrno()));
    }
    if (!win::calls().setConsoleCtrlHandler(note, TRUE)) {
        throw PlatformError({}, QStringLiteral("cannot catch signals: SetConsoleCtrlHandler: ") +
                                    PlatformError::systemReason(win::lastErrno()));
    }
}

int Interruption::caught() { return int(noted); }

void Interruption::endBy(int) {
    // How a console program that Ctrl+C ends ends on Windows.
    win::calls().setConsoleCtrlHandler(note, FALSE);
    win::calls().exitProcess(STATUS_CONTROL_C_EXIT);
}

// The handler runs beside the work and only notes; nothing is held back.
Interruption::Hold::Hold() : before_{} {}

Interruption::Hold::~Hold() = default;

// Windows has no file-size signal: a write past a quota fails by itself.
void Interruption::ignoreFileSizeSignal() {}

void win::waitForStop(DWORD milliseconds) {
    // A process that never catches the stops (the window) has nothing to wake it.
    if (stopped) {
        win::calls().waitForSingleObject(stopped, milliseconds);
    } else {
        win::calls().sleep(milliseconds);
    }
}
