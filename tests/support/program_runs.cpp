// SPDX-License-Identifier: MIT
#include "support/program_runs.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include "cli/assemble_command.h"
#include "support/frame_fixtures.h"

namespace runs {

// Runs commands and gathers the exit status and text of each in a Run. Inside this process,
// runCommand passes AssembleCommand::run through capture, whose two streams write straight into
// the Run's strings. runProgram starts a built executable through QProcess instead, and waits for
// it under a time limit. commandLine prepares the raw argument bytes that the runInChild overload
// for main() takes.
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
#ifdef _WIN32
    // Windows' pool starts the program itself again as its workers, with its
    // command line: a test program's would run the test again. A batch runs
    // as the built program, whose workers that command line makes.
    if (args.contains(QStringLiteral("--batch"))) return runProgram(args);
#endif
    return capture([&](QTextStream& out, QTextStream& err) {
        return AssembleCommand::run(QStringList{QStringLiteral("tessarine-assemble")} + args, out,
                                    err, errIsTerminal)
            .status;
    });
}

Run runProgram(const QStringList& args, const ProgramOptions& options) {
    QProcess process;
    if (!options.workingFolder.isEmpty()) process.setWorkingDirectory(options.workingFolder);
    // setChildSetup has already failed the test when it returns false, so nothing is started and
    // the caller gets an exit code of -1.
    if (options.childSetup && !setChildSetup(process, options.childSetup)) return Run{};
    if (!options.outFile.isEmpty()) process.setStandardOutputFile(options.outFile);
    if (!options.errFile.isEmpty()) process.setStandardErrorFile(options.errFile);
    process.start(fixtures::programPath(options.program), args);
    Run run;
    if (!process.waitForStarted(runMinute)) {
        ADD_FAILURE() << options.program.toStdString()
                      << " did not start: " << process.errorString().toStdString();
        // The reason goes into err as well, so a caller that prints or compares the Run shows it.
        run.err = process.errorString();
        return run;
    }
    if (!process.waitForFinished(runMinute)) {
        ADD_FAILURE() << options.program.toStdString() << " did not end within a minute";
        run.timedOut = true;
        process.kill();
        // The second wait lets QProcess collect the killed process, so that its exit status and
        // the output written before the kill can be read below.
        process.waitForFinished(runMinute);
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    // QProcess gives no valid exit code after a crash, so -1 stands for it. The signal and
    // waitStatus fields keep their zeros on this path.
    run.exitCode = run.crashed ? -1 : process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
#ifdef _WIN32
    // Text on Windows ends its lines with CR LF.
    run.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    run.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return run;
}

QList<QByteArray> commandLine(const QStringList& args) {
    QList<QByteArray> argv{"tessarine-assemble"};
    for (const QString& a : args) argv.push_back(QFile::encodeName(a));
    return argv;
}

}  // namespace runs
