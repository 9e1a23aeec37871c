// SPDX-License-Identifier: MIT
#include "platform/interruption.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/signal_mask.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

volatile sig_atomic_t noted = 0;

void note(int signal) {
    if (noted == 0) noted = signal;
}

QString failure(const char* call) {
    return QStringLiteral("cannot catch signals: %1: %2")
        .arg(QLatin1String(call), PlatformError::systemReason(errno));
}

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8,
              "Interruption::Hold keeps a sigset_t in its storage");

}  // namespace

const int Interruption::signalNumbers[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t posix::stoppingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : Interruption::signalNumbers) sigaddset(&set, s);
    return set;
}

void Interruption::catchSignals() {
    for (const int s : signalNumbers) {
        struct sigaction old{};
        if (calls().sigaction(s, nullptr, &old) != 0) {
            throw PlatformError({}, failure("sigaction"));
        }
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = note;
        // While one is being noted the others wait; system calls go on where
        // they were, and the work checks caught() at its own steps.
        action.sa_mask = posix::stoppingSignalSet();
        action.sa_flags = SA_RESTART;
        if (calls().sigaction(s, &action, nullptr) != 0) {
            throw PlatformError({}, failure("sigaction"));
        }
    }
}

int Interruption::caught() { return noted; }

// Each call here fails only for a signal number that is not one; there is
// nothing left to report to once the process is ending.
void Interruption::endBy(int signal) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    calls().sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    calls().raise(signal);
    // Still held (a Hold further up): letting it through now ends the process.
    calls().pthreadSigmask(SIG_UNBLOCK, &only, nullptr);
}

Interruption::Hold::Hold() {
    const sigset_t set = posix::stoppingSignalSet();
    sigset_t before;
    const int error = calls().pthreadSigmask(SIG_BLOCK, &set, &before);
    if (error != 0) {
        errno = error;
        throw PlatformError({}, failure("pthread_sigmask"));
    }
    std::memcpy(before_, &before, sizeof before);
}

// Restoring a mask that was read back from the system cannot fail.
Interruption::Hold::~Hold() {
    calls().pthreadSigmask(SIG_SETMASK, &posix::maskBefore(*this), nullptr);
}

void Interruption::ignoreFileSizeSignal() {
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (calls().sigaction(SIGXFSZ, &action, nullptr) != 0) {
        throw PlatformError({}, failure("sigaction"));
    }
}
