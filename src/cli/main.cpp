// SPDX-License-Identifier: MIT
#include <QStringList>
#include <QTextStream>

#include <unistd.h>

#include <cstdio>

#include "cli/assemble_command.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"

int main(int argc, char** argv) {
    // No application object at all: the command needs no event loop, display or
    // plugin folder beside the program, and building QCoreApplication took about
    // half a millisecond of every run. The arguments are decoded as it decodes them.
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]));
    // A signal does not cut a save short: the pair is put in place whole or not
    // at all, and then the process ends by the signal.
    try {
        Interruption::catchSignals();
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "%s: %s\n", AssembleCommand::programName, qPrintable(e.message()));
        return AssembleCommand::BadInput;
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = AssembleCommand::run(arguments, out, err, isatty(STDERR_FILENO) == 1);
    out.flush();
    err.flush();
    if (const int signal = Interruption::caught()) Interruption::endBy(signal);
    return status;
}
