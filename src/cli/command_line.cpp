// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include <QFileInfo>
#include <QTextStream>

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
    const QFileInfo info(folder);
    if (info.isDir()) return true;
    report(err, ShownName::of(folder) + (info.exists() ? QStringLiteral(": not a folder")
                                                       : QStringLiteral(": no such folder")));
    return false;
}
