// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>

// The signals that ask a run of the command-line tool to stop: SIGINT (Ctrl-C),
// SIGTERM, SIGHUP and SIGQUIT. Once caught they no longer end the process at
// once; the first that arrives is noted, and the work in progress decides when
// to stop: a pair of sheets is put in place whole or not at all. The process
// then ends by that signal itself, so a shell sees 128 plus its number.
//
// A process that never catches them (the window) sees caught() stay 0.
class Interruption {
public:
    // Their numbers, as the system has them.
    static const int signalNumbers[4];

    // From now on notes the first of the signals instead of dying by it. A
    // signal that the process was started with ignored (nohup, a background job
    // without job control) stays ignored.
    static void catchSignals();
    // The first signal noted since catchSignals(), or 0.
    static int caught();
    // Ignores SIGXFSZ, so that a write past the file-size limit (ulimit -f)
    // fails with EFBIG, to be reported and cleaned up after, instead of ending
    // the process by the signal mid-save. Throws PlatformError when it cannot;
    // a program then ends at once with cannotIgnoreStatus.
    static void ignoreFileSizeSignal();
    // The status for that: the system failed, not the input nor an output.
    static constexpr int cannotIgnoreStatus = 4;
    // Work that goes frame by frame or entry by entry stops by this once a
    // signal is noted: nothing further is opened, nothing written.
    class Stopped : public std::runtime_error {
    public:
        explicit Stopped(int signal);
        int signal() const { return signal_; }

    private:
        int signal_;
    };
    // Throws Stopped when a signal has been noted.
    static void stopIfCaught();
    // Ends the process by signal: its default action restored, unblocked and
    // raised. Returns only if the signal does not end the process.
    static void endBy(int signal);

    // Holds the signals back for as long as it lives: one that arrives
    // meanwhile is delivered, and so noted, when the hold ends.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // The signal mask from before the hold, for waiting with the signals
        // let through while they are otherwise held; what it holds is the
        // implementation's own (POSIX: a sigset_t, for ppoll or sigsuspend).
        const void* before() const { return before_; }

    private:
        alignas(8) unsigned char before_[128];
    };
};
