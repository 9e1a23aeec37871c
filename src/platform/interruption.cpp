// SPDX-License-Identifier: MIT
#include "platform/interruption.h"

#include <cerrno>

#include "platform/platform_error.h"

namespace {

volatile sig_atomic_t noted = 0;

void note(int signal) {
    if (noted == 0) noted = signal;
}

QString failure(const char* call) {
    return QStringLiteral("cannot catch signals: %1: %2")
        .arg(QLatin1String(call), PlatformError::systemReason(errno));
}

}  // namespace

sigset_t Interruption::signalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : signalNumbers) sigaddset(&set, s);
    return set;
}

void Interruption::catchSignals() {
    for (const int s : signalNumbers) {
        struct sigaction old{};
        if (sigaction(s, nullptr, &old) != 0) throw PlatformError({}, failure("sigaction"));
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = note;
        // While one is being noted the others wait; system calls go on where
        // they were, and the work checks caught() at its own steps.
        action.sa_mask = signalSet();
        action.sa_flags = SA_RESTART;
        if (sigaction(s, &action, nullptr) != 0) throw PlatformError({}, failure("sigaction"));
    }
}

int Interruption::caught() { return noted; }

// Each call here fails only for a signal number that is not one; there is
// nothing left to report to once the process is ending.
void Interruption::endBy(int signal) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    // Still held (a Hold further up): letting it through now ends the process.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

Interruption::Hold::Hold() {
    const sigset_t set = signalSet();
    const int error = pthread_sigmask(SIG_BLOCK, &set, &before_);
    if (error != 0) {
        errno = error;
        throw PlatformError({}, failure("pthread_sigmask"));
    }
}

// Restoring a mask that was read back from the system cannot fail.
Interruption::Hold::~Hold() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void Interruption::ignoreFileSizeSignal() {
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGXFSZ, &action, nullptr) != 0) throw PlatformError({}, failure("sigaction"));
}
