// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>

class QTextStream;

// tessarine-sample-ship [options] FOLDER: writes the sample frame set into
// FOLDER, which is made when it does not exist and must be empty (hidden
// entries count) when it does; anything else is refused before a file is
// written. --help and --version go to standard output.
class SampleShipCommand {
public:
    enum ExitStatus {
        Success = 0,
        Failure = 1,     // FOLDER is no empty folder, or the frames could not be written
        UsageError = 2,  // wrong arguments, or --help or --version could not be written
    };

    static constexpr const char* programName = "tessarine-sample-ship";

    // Runs the command on arguments as the system gave them, the program's name first.
    static int run(const QList<QByteArray>& arguments, QTextStream& out, QTextStream& err);
    // main(): run() on standard output and error, a failed write to either counted.
    static int runProgram(int argc, char** argv);
};
