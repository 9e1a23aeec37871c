// SPDX-License-Identifier: MIT
// Caught signals are noted, held signals wait, and the process ends by the
// signal caught. Each case runs in a child process of its own.
#include <gtest/gtest.h>

#ifdef _WIN32

// Signals, their masks and fork are POSIX's alone; Windows' console stops,
// noted as these signals, are WindowsStop's rows (tests/platform/windows).
TEST(Interruption, SignalsArePosixs) {
    GTEST_SKIP() << "POSIX's signals: the console's stops are WindowsStop's rows";
}

#else

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "platform/interruption.h"

namespace {

// Runs body in a child; returns its wait status. body's return value is the
// child's exit status.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
}

TEST(Interruption, NotesTheFirstSignalInsteadOfDying) {
    const int status = inChild([] {
        Interruption::catchSignals();
        if (Interruption::caught() != 0) return 1;
        raise(SIGTERM);
        raise(SIGINT);
        return Interruption::caught() == SIGTERM ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Interruption, AHeldSignalIsNotedWhenTheHoldEnds) {
    const int status = inChild([] {
        Interruption::catchSignals();
        {
            const Interruption::Hold hold;
            raise(SIGHUP);
            if (Interruption::caught() != 0) return 1;
        }
        return Interruption::caught() == SIGHUP ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Interruption, EndsByTheSignalEvenWhileItIsHeld) {
    for (const int signal : Interruption::signalNumbers) {
        SCOPED_TRACE(signal);
        const int status = inChild([signal] {
            Interruption::catchSignals();
            raise(signal);
            const Interruption::Hold hold;
            Interruption::endBy(Interruption::caught());
            return 1;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

TEST(Interruption, ASignalIgnoredFromTheStartStaysIgnored) {
    const int status = inChild([] {
        std::signal(SIGHUP, SIG_IGN);
        Interruption::catchSignals();
        raise(SIGHUP);
        return Interruption::caught() == 0 ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

#endif
