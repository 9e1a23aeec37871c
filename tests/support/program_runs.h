// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>

class QProcess;
class QTextStream;

// Every way the tests run tessarine-assemble: in this process, as the built
// program, and as its main() in a forked child that keeps what this process
// set up (a replaced FileCalls table, a limit). A run that takes longer than
// a minute is stopped and reported as timed out, so that a hang fails.
//
// Windows has no fork: there main() runs as the built program (what this
// process set up stays here), and the runs that need a forked child, a
// process group or signals are POSIX's alone (program_runs_posix.cpp), as is
// a set-up between fork and exec.
namespace runs {

constexpr int runMinute = 60000;  // in milliseconds

// How a run ended and what it wrote.
struct Run {
    int exitCode = -1;      // its exit status; -1 when it did not exit
    bool crashed = false;   // ended by a signal
    int signal = 0;         // the signal it ended by
    bool timedOut = false;  // stopped after a minute
    int waitStatus = 0;     // as waitpid gives it, for a run in a child process
    QString out;            // standard output, unless it went to a file
    QString err;            // standard error, likewise
};

// command in this process, given streams for its output and its errors; it
// returns the exit status.
Run capture(const std::function<int(QTextStream& out, QTextStream& err)>& command);
// tessarine-assemble in this process, through AssembleCommand::run; args
// without the program's name. On Windows a batch runs as the built program.
Run runCommand(const QStringList& args, bool errIsTerminal = false);

// Each member has an initializer of its own, so that a caller names only those it sets.
struct ProgramOptions {
    QString program = QStringLiteral("tessarine-assemble");  // a program built beside the tests
    QString workingFolder{};                                 // the test's own when empty
    std::function<void()> childSetup{};  // runs in the child between fork and exec (POSIX)
    QString outFile{};                   // standard output goes there instead, when set
    QString errFile{};                   // standard error likewise
};
// The built tessarine-assemble (or options.program) with args. Fails the test when it does not
// start or does not end.
Run runProgram(const QStringList& args, const ProgramOptions& options = {});

// Sets setup to run in process's child between fork and exec; on Windows,
// which has no such moment, fails the test and returns false.
bool setChildSetup(QProcess& process, const std::function<void()>& setup);

#ifndef _WIN32
// The program NAME built beside the tests, started with args and not waited
// for, as a shell starts a job: in a process group of its own, the signals
// that stop a run at their defaults and let through. Its output and errors go
// to the files named. Returns its process id, or -1 (with a test failure)
// when it could not start.
pid_t startProgram(const QString& name, const QStringList& args,
                   const QString& outFile = QStringLiteral("/dev/null"),
                   const QString& errFile = QStringLiteral("/dev/null"));

// Runs program in a forked child, in a process group of its own, so that a
// signal sent to its group reaches it and its own children only; its standard
// output and error go to outFd and errFd, or nowhere. The child exits with
// what program returns. Not waited for.
pid_t startInChild(const std::function<int()>& program, int outFd = -1, int errFd = -1);
// The same, waited for, with what it wrote.
Run runInChild(const std::function<int()>& program);

// What tessarine-assemble's main() runs (AssembleCommand::runProgram), with
// these raw arguments, the program's name first, in a forked child as above.
// childSetup runs in the child first.
pid_t startInChild(const QList<QByteArray>& argv, const std::function<void()>& childSetup = {},
                   int outFd = -1, int errFd = -1);

// The wait status of a child process.
int waitFor(pid_t pid);
#endif

// args as the system hands them to tessarine-assemble: the program's name
// first, each argument's bytes.
QList<QByteArray> commandLine(const QStringList& args);
// tessarine-assemble's main() with these raw arguments, the program's name
// first: in a forked child as above, childSetup run there first; on Windows,
// the built program given the arguments (UTF-8, as its manifest has it read
// them), and a childSetup fails the test.
Run runInChild(const QList<QByteArray>& argv, const std::function<void()>& childSetup = {});

}  // namespace runs
