// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"

void CommandLine::report(QTextStream& err, const QString& message) {
    err << programName << ": " << message << '\n';
}

void CommandLine::reportPassedOver(QTextStream& err, const PassedOver& passedOver) {
    report(err, ShownName::ofBytes(passedOver.name) + QStringLiteral(": ") + passedOver.reason +
                    QStringLiteral(", left out"));
}

std::function<void(const QString&)> CommandLine::reportTo(QTextStream& err) {
    return [&err](const QString& message) {
        report(err, message);
        err.flush();
    };
}

bool CommandLine::isFolder(const QString& folder, QTextStream& err) {
    EntryStatus st;
    const int error = FileAccess::status(QFile::encodeName(folder), FileAccess::Links::Follow, st);
    if (error == 0) {
        if (st.isFolder()) return true;
        report(err, ShownName::of(folder) + QStringLiteral(": not a folder"));
        return false;
    }
    // The system's own reason where it is more than a missing name: a path
    // too long, a link loop, a folder on the way that may not be entered.
    report(err, ShownName::of(folder) + QStringLiteral(": ") +
                    (error == ENOENT ? QStringLiteral("no such folder")
                                     : PlatformError::systemReason(error)));
    return false;
}
