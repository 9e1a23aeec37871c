// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "platform/file_list.h"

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
    // report() to err, flushed at once: for a notice while the work goes on.
    static std::function<void(const QString&)> reportTo(QTextStream& err);

    // Something a mode leaves out that was there to be taken (a sub-folder of
    // ROOT without frames, a frame link that leads nowhere): its name as the
    // system has it, and why.
    using PassedOver = FileList::PassedOver;
    // Names it on err, once, as "tessarine-assemble: NAME: reason, left out":
    // the one way every mode tells of a thing it passes over. It changes no
    // exit status and no count.
    static void reportPassedOver(QTextStream& err, const PassedOver& passedOver);

    // Whether folder, as named on the command line, is a folder; when it does
    // not exist or is no folder, reports which.
    static bool isFolder(const QString& folder, QTextStream& err);
};
