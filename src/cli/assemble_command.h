// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include "cli/set_assembler.h"

class QTextStream;

// The command line of tessarine-assemble, apart from main() so that tests can
// run it in-process. Writes results to out and errors, prefixed with the
// program's name, to err; returns the exit status (CommandLine::ExitStatus).
class AssembleCommand {
public:
    // The whole of the program's main(): catches the signals that ask it to
    // stop (Interruption), runs the command line, and ends by such a signal
    // when one came.
    static int runProgram(int argc, char** argv);

    // arguments include the program name first, as the system hands them over.
    // errIsTerminal: err is shown on a terminal, so a batch keeps a progress line there.
    // outputFailureStatus: set to the status to exit with should what was written
    // to out not reach its reader (2 for help and the version, else 1).
    static int run(const QList<QByteArray>& arguments, QTextStream& out, QTextStream& err,
                   bool errIsTerminal = false, int* outputFailureStatus = nullptr);
    // The same with the arguments as text, as QCoreApplication::arguments() has them.
    static int run(const QStringList& arguments, QTextStream& out, QTextStream& err,
                   bool errIsTerminal = false, int* outputFailureStatus = nullptr);

    // Assembles folder into flat and tilt; errors go to err.
    static int assemble(const QString& folder, const QString& flatPath, const QString& tiltPath,
                        QTextStream& err,
                        SetAssembler::OtherSizes otherSizes = SetAssembler::OtherSizes::Refused);
    static int check(const QString& folder, QTextStream& out, QTextStream& err);
    // Prints each entry of folder in frame order with where it lands: "index<TAB>name<TAB>"
    // then "flat<TAB>x<TAB>y", "tilt<TAB>x<TAB>y", "skipped", or "extra" past the set.
    static int list(const QString& folder, QTextStream& out, QTextStream& err);
};
