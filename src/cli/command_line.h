// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QTextStream;

// What the modes of tessarine-assemble share: the program's name and exit
// statuses, how it tells of a failure, and the check of a folder named on the
// command line.
class CommandLine {
public:
    enum ExitStatus {
        Success = 0,
        BadInput = 1,     // wrong count, a frame that fails
        UsageError = 2,   // wrong arguments: FLAT and TILT one file, an output a frame
        OutputError = 3,  // an output that could not be written
        SystemError = 4,  // the system failed: memory, processes, a set's process killed
    };

    static constexpr const char* programName = "tessarine-assemble";

    // Writes the line "tessarine-assemble: message" to err.
    static void report(QTextStream& err, const QString& message);

    // Whether folder, as named on the command line, is a folder; when it does
    // not exist or is no folder, reports which.
    static bool isFolder(const QString& folder, QTextStream& err);
};
