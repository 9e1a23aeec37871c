// SPDX-License-Identifier: MIT
#include "support/program_runs.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTextStream>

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
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/posix/signal_mask.h"
#include "support/frame_fixtures.h"

namespace runs {

namespace {

constexpr int minute = 60000;  // in milliseconds

void takeWaitStatus(Run& run, int status) {
    run.waitStatus = status;
    run.crashed = WIFSIGNALED(status);
    run.signal = run.crashed ? WTERMSIG(status) : 0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Run capture(const std::function<int(QTextStream& out, QTextStream& err)>& command) {
    Run run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.exitCode = command(out, err);
    out.flush();
    err.flush();
    return run;
}

Run runCommand(const QStringList& args, bool errIsTerminal) {
    return capture([&](QTextStream& out, QTextStream& err) {
        return AssembleCommand::run(QStringList{QStringLiteral("tessarine-assemble")} + args, out,
                                    err, errIsTerminal)
            .status;
    });
}

Run runProgram(const QStringList& args, const ProgramOptions& options) {
    QProcess process;
    if (!options.workingFolder.isEmpty()) process.setWorkingDirectory(options.workingFolder);
    if (options.childSetup) process.setChildProcessModifier(options.childSetup);
    if (!options.outFile.isEmpty()) process.setStandardOutputFile(options.outFile);
    if (!options.errFile.isEmpty()) process.setStandardErrorFile(options.errFile);
    process.start(fixtures::programPath(options.program), args);
    Run run;
    if (!process.waitForStarted(minute)) {
        ADD_FAILURE() << options.program.toStdString()
                      << " did not start: " << process.errorString().toStdString();
        run.err = process.errorString();
        return run;
    }
    if (!process.waitForFinished(minute)) {
        ADD_FAILURE() << options.program.toStdString() << " did not end within a minute";
        run.timedOut = true;
        process.kill();
        process.waitForFinished(minute);
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = run.crashed ? -1 : process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

pid_t startProgram(const QString& name, const QStringList& args, const QString& outFile,
                   const QString& errFile) {
    const QByteArray program = QFile::encodeName(fixtures::programPath(name));
    std::vector<QByteArray> bytes{program};
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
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
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = -1;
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
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(outFd >= 0 ? outFd : nowhere, STDOUT_FILENO);
    dup2(errFd >= 0 ? errFd : nowhere, STDERR_FILENO);
    const int status = program();
    std::fflush(nullptr);
    _exit(status);
}

Run runInChild(const std::function<int()>& program) {
    Run run;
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
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidfd, POLLIN, 0};
    if (pidfd >= 0 && poll(&ended, 1, minute) == 0) {
        run.timedOut = true;
        kill(-pid, SIGKILL);
    }
    if (pidfd >= 0) close(pidfd);
    takeWaitStatus(run, waitFor(pid));
    out.seek(0);
    err.seek(0);
    run.out = QString::fromLocal8Bit(out.readAll());
    run.err = QString::fromLocal8Bit(err.readAll());
    return run;
}

QList<QByteArray> commandLine(const QStringList& args) {
    QList<QByteArray> argv{"tessarine-assemble"};
    for (const QString& a : args) argv.push_back(QFile::encodeName(a));
    return argv;
}

namespace {

// tessarine-assemble's main() with argv, after childSetup.
std::function<int()> assembleMain(const QList<QByteArray>& argv,
                                  const std::function<void()>& childSetup) {
    return [argv, childSetup] {
        if (childSetup) childSetup();
        std::vector<QByteArray> copies(argv.begin(), argv.end());
        std::vector<char*> pointers;
        for (QByteArray& a : copies) pointers.push_back(a.data());
        pointers.push_back(nullptr);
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace runs
