// SPDX-License-Identifier: MIT
// The runs that need fork, exec and signals: a function or main() in a forked
// child that keeps what this process set up, and a program started as a shell
// starts a job. POSIX's alone.
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "cli/assemble_command.h"
#include "platform/platform_error.h"
#include "platform/posix/signal_mask.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"

namespace runs {

namespace {

// Starts children in two ways and turns their wait status into a Run. startProgram spawns a built
// executable, while startInChild forks and calls a function in the copied process. runInChild
// builds on startInChild: it sends the output to temporary files, limits the time, reaps the child
// and reads the files back. The overloads that take raw arguments wrap them with assembleMain and
// follow the same path. A pid from startProgram or startInChild is left for the caller to reap, as
// waitFor does. A child killed by SIGKILL gives signal 9 and exit code -1.
void takeWaitStatus(Run& run, int status) {
    run.waitStatus = status;
    run.crashed = WIFSIGNALED(status);
    run.signal = run.crashed ? WTERMSIG(status) : 0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool setChildSetup(QProcess& process, const std::function<void()>& setup) {
    process.setChildProcessModifier(setup);
    return true;
}

pid_t startProgram(const QString& name, const QStringList& args, const QString& outFile,
                   const QString& errFile) {
    const QByteArray program = QFile::encodeName(fixtures::programPath(name));
    std::vector<QByteArray> bytes{program};
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    // The pointers lead into the arrays held by bytes, so bytes is complete before the first is
    // taken and has to outlive the posix_spawn call.
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray outPath = QFile::encodeName(outFile);
    const QByteArray errPath = QFile::encodeName(errFile);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    const sigset_t defaults = posix::stoppingSignalSet();
    // Ignored signals and the signal mask pass through exec to the new program. Each of the three
    // attributes set below takes effect only because its flag is given here.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Zero makes the child's own pid its group id, so a signal sent to -pid reaches the whole job.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = -1;
    // posix_spawn returns its error number rather than leaving it in errno.
    const int error =
        posix_spawn(&pid, program.constData(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(error, 0) << name.toStdString();
    return error == 0 ? pid : -1;
}

pid_t startInChild(const std::function<int()>& program, int outFd, int errFd) {
    // Whatever this process has buffered is written once, by this process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // The parent leaves here with the child's pid, or with -1 when fork failed; everything below
    // runs in the child.
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(outFd >= 0 ? outFd : nowhere, STDOUT_FILENO);
    dup2(errFd >= 0 ? errFd : nowhere, STDERR_FILENO);
    const int status = program();
    // _exit skips the exit handlers and static destructors copied from the test program, which
    // belong to the parent. It does not flush stdio either, so that is done first.
    std::fflush(nullptr);
    _exit(status);
}

Run runInChild(const std::function<int()>& program) {
    Run run;
    // Files rather than pipes: the child can write any amount without waiting for a reader.
    QTemporaryFile out;
    QTemporaryFile err;
    if (!out.open() || !err.open()) {
        ADD_FAILURE() << "cannot make the files for the child's output";
        return run;
    }
    const pid_t pid = startInChild(program, out.handle(), err.handle());
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork: " << PlatformError::systemReason(errno).toStdString();
        return run;
    }
    // A pidfd becomes readable when its process ends, which lets poll wait with a time limit and
    // leaves the reaping to waitFor. With no pidfd, the code goes straight to waitFor.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidfd, POLLIN, 0};
    if (pidfd >= 0 && poll(&ended, 1, runMinute) == 0) {
        run.timedOut = true;
        // The negative pid addresses the group that startInChild set up, so processes the child
        // started in it end too.
        kill(-pid, SIGKILL);
    }
    if (pidfd >= 0) close(pidfd);
    takeWaitStatus(run, waitFor(pid));
    // The child shares the offset of these open files, and its writes moved it forward, so reading
    // starts again from the beginning.
    out.seek(0);
    err.seek(0);
    run.out = QString::fromLocal8Bit(out.readAll());
    run.err = QString::fromLocal8Bit(err.readAll());
    return run;
}

namespace {

// tessarine-assemble's main() with argv, after childSetup.
std::function<int()> assembleMain(const QList<QByteArray>& argv,
                                  const std::function<void()>& childSetup) {
    // Both values are captured by copy, so the function can outlive the caller's arguments. The
    // char pointers are made only when it runs, from copies that last as long as the call.
    return [argv, childSetup] {
        if (childSetup) childSetup();
        std::vector<QByteArray> copies(argv.begin(), argv.end());
        std::vector<char*> pointers;
        for (QByteArray& a : copies) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        // The count leaves out the closing null: a name and one argument give 2, with three
        // pointers.
        return AssembleCommand::runProgram(int(copies.size()), pointers.data());
    };
}

}  // namespace

pid_t startInChild(const QList<QByteArray>& argv, const std::function<void()>& childSetup,
                   int outFd, int errFd) {
    return startInChild(assembleMain(argv, childSetup), outFd, errFd);
}

Run runInChild(const QList<QByteArray>& argv, const std::function<void()>& childSetup) {
    return runInChild(assembleMain(argv, childSetup));
}

int waitFor(pid_t pid) {
    int status = 0;
    // A signal handled during the wait interrupts waitpid with EINTR while the child still runs,
    // so the wait is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace runs
