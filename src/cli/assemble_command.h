// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include "cli/command_line.h"

class QTextStream;

// The command line of tessarine-assemble, apart from main() so that tests can
// run it in-process. Writes results to out and errors, prefixed with the
// program's name, to err.
class AssembleCommand {
public:
    // What a run of the command line has to say.
    struct Result {
        int status = CommandLine::Success;  // the exit status (CommandLine::ExitStatus)
        // The status to exit with should what was written to out not reach
        // its reader: a usage error for help and the version, else bad input.
        int outputFailureStatus = CommandLine::BadInput;
    };

    // The whole of the program's main(): catches the signals that ask it to
    // stop (Interruption), runs the command line, and ends by such a signal
    // when one came.
    static int runProgram(int argc, char** argv);

    // arguments include the program name first, as the system hands them over.
    // errIsTerminal: err is shown on a terminal, so a batch keeps a progress line there.
    static Result run(const QList<QByteArray>& arguments, QTextStream& out, QTextStream& err,
                      bool errIsTerminal = false);
    // The same with the arguments as text, as QCoreApplication::arguments() has them.
    static Result run(const QStringList& arguments, QTextStream& out, QTextStream& err,
                      bool errIsTerminal = false);
};
