// SPDX-License-Identifier: MIT
// A run that a console's stop reaches, started in a console of its own by
// WindowsStop's rows: "ctrl-c" and "ctrl-break" are sent to that console, as
// a user's keys are; "close", which no program can send, and
// "break-to-handler" are given to the handler the run registered (caught
// through the table of calls) on a thread of its own, as Windows gives them. The stop comes while a
// pair is about to be put in place in the folder named second: the pair stays out whole, the signal
// noted is printed, and the run ends as a stopped run ends.
#include <QFile>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/interruption.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"
#include "platform/windows/win_calls.h"

namespace {

PHANDLER_ROUTINE registered = nullptr;

BOOL WINAPI registering(PHANDLER_ROUTINE handler, BOOL add) {
    if (add) registered = handler;
    return WinCalls::system.setConsoleCtrlHandler(handler, add);
}

// Sends the stop; false, with the system's error printed, where the
// console refuses it.
bool stop(const char* event) {
    const auto given = [](DWORD what) {
        if (!registered) return false;
        std::thread([what] { registered(what); }).detach();
        return true;
    };
    bool sent = false;
    if (std::strcmp(event, "ctrl-c") == 0) {
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    } else if (std::strcmp(event, "ctrl-break") == 0) {
        sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != 0;
    } else if (std::strcmp(event, "break-to-handler") == 0) {
        sent = given(CTRL_BREAK_EVENT);
    } else if (std::strcmp(event, "close") == 0) {
        sent = given(CTRL_CLOSE_EVENT);
    }
    if (!sent) {
        std::printf("refused: error %lu\n", GetLastError());
        return false;
    }
    // The handler notes it in a thread of its own.
    while (Interruption::caught() == 0) std::this_thread::yield();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    WinCalls calls = WinCalls::current();
    calls.setConsoleCtrlHandler = registering;
    const WinCalls::Replacement replacement(calls);
    Interruption::catchSignals();
    const QString folder = QFile::decodeName(argv[2]);
    try {
        AtomicFile flat(folder + QStringLiteral("/flat.bmp"));
        AtomicFile tilt(folder + QStringLiteral("/tilt.bmp"));
        flat.write("new flat");
        tilt.write("new tilt");
        PairCommit::prepareAll({&flat, &tilt});
        bool refused = false;
        PairCommit::commitAll({&flat, &tilt}, [&] {
            if (!stop(argv[1])) refused = true;
            Interruption::stopIfCaught();
            // Nothing is put in place without the stop it waits for.
            if (refused) throw PlatformError({}, QStringLiteral("no stop"));
        });
        std::printf("committed\n");
    } catch (const Interruption::Stopped& e) {
        std::printf("stopped by %d\n", e.signal());
    } catch (const PlatformError& e) {
        if (e.reason() != QStringLiteral("no stop")) {
            std::printf("failed: %s\n", e.message().toLocal8Bit().constData());
        }
    }
    std::fflush(stdout);
    if (const int signal = Interruption::caught()) Interruption::endBy(signal);
    return 0;
}
