// SPDX-License-Identifier: MIT
#include "cli/batch_assembler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTextStream>
#include <QThread>

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/batch_report.h"
#include "cli/command_line.h"
#include "cli/set_assembler.h"
#include "cli/set_finder.h"
#include "output/output_names.h"
#include "platform/file_list.h"
#include "platform/folder_creation.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "sheet/sheet_layout.h"

namespace {

using Outcome = SetAssembler::Outcome;
using Loss = ProcessPool::Loss;

// Why a set's process gave no outcome.
QString lossReason(const Loss& loss) {
    switch (loss.kind) {
        case Loss::Kind::NotStarted:
            return QStringLiteral("cannot start a process for it: %1: %2")
                .arg(QLatin1String(loss.call), PlatformError::systemReason(loss.error));
        case Loss::Kind::Unread:
            return QStringLiteral("cannot read what its process reported: %1")
                .arg(PlatformError::systemReason(loss.error));
        case Loss::Kind::Ended:
            break;
    }
    const int status = loss.waitStatus;
    if (status != -1 && WIFSIGNALED(status)) {
        return QStringLiteral("the process assembling it was killed by signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
    }
    if (status != -1 && WIFEXITED(status)) {
        return QStringLiteral("the process assembling it ended with status %1 before reporting")
            .arg(WEXITSTATUS(status));
    }
    return QStringLiteral("the process assembling it ended before reporting");
}

// For each set, why its sheets would replace an earlier set's in outDir
// (OutputNames), or nothing.
QStringList replacingEarlierSets(const QList<QByteArray>& sets, const QString& outDir,
                                 SheetFormat::Kind format) {
    QList<OutputNames::Set> named;
    named.reserve(sets.size());
    for (const QByteArray& raw : sets) {
        const QString name = QFile::decodeName(raw);
        // A name that is no text is refused before anything is written for it.
        if (!ShownName::roundTrips(raw)) {
            named.push_back({ShownName::ofBytes(raw), {}});
        } else {
            const BatchAssembler::SheetNames sheets = BatchAssembler::sheetNames(name, format);
            named.push_back({ShownName::of(name), {sheets.flat, sheets.tilt}});
        }
    }
    return OutputNames::replacingEarlier(outDir, named);
}

}  // namespace

int BatchAssembler::defaultJobs() { return std::clamp(QThread::idealThreadCount(), 1, maxJobs); }

BatchAssembler::SheetNames BatchAssembler::sheetNames(const QString& set,
                                                      SheetFormat::Kind format) {
    const QString extension = SheetFormat::extensionOf(format);
    return {set + QStringLiteral("-flat.") + extension, set + QStringLiteral("-tilt.") + extension};
}

int BatchAssembler::run(const QString& root, const QString& outDir, const Options& options,
                        QTextStream& out, QTextStream& err, const PoolRun& runPool) {
    if (!CommandLine::isFolder(root, err)) return CommandLine::BadInput;
    const QFileInfo outInfo(outDir);
    if (outInfo.exists() && !outInfo.isDir()) {
        CommandLine::report(err,
                            ShownName::of(outDir) + QStringLiteral(": the output is not a folder"));
        return CommandLine::OutputError;
    }

    QList<QByteArray> sets;
    QList<CommandLine::PassedOver> passedOver;
    try {
        sets = SetFinder::findSets(root, outDir, &passedOver);
    } catch (const PlatformError& e) {
        CommandLine::report(err, e.message());
        return CommandLine::BadInput;
    }
    for (const CommandLine::PassedOver& p : passedOver) CommandLine::reportPassedOver(err, p);
    if (sets.isEmpty()) {
        CommandLine::report(err, ShownName::of(root) +
                                     QStringLiteral(": no sub-folder holds files matching ") +
                                     framePattern);
        return CommandLine::BadInput;
    }
    // Made only once there is something to put there, with its parents, as
    // packers and exporters make theirs.
    if (!outInfo.exists()) {
        try {
            FolderCreation::createFolders(outDir);
        } catch (const PlatformError& e) {
            CommandLine::report(err, ShownName::of(outDir) +
                                         QStringLiteral(": cannot create the output folder: ") +
                                         e.reason());
            return CommandLine::OutputError;
        }
    }

    // Qt scans its image plugins on first use; scanning once before the sets'
    // processes are forked spares every one of them the scan.
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();

    QStringList shown;
    shown.reserve(sets.size());
    for (const QByteArray& raw : sets) shown.push_back(ShownName::ofBytes(raw));
    BatchReport report(shown, options.progress, err);

    // Processes, not threads: Qt's image reader makes every decoder under one
    // lock for the whole process, so threads of one process queue up there and
    // a batch would not scale past a few cores.
    const QDir rootDir(root);
    const QDir outputDir(outDir);
    QStringList replacing;
    try {
        replacing = replacingEarlierSets(sets, outDir, options.format);
    } catch (const PlatformError& e) {
        CommandLine::report(err, e.message());
        return CommandLine::OutputError;
    }
    ProcessPool::Tasks tasks;
    tasks.work = [&](qsizetype i) {
        // A name held as text would open another folder, or none.
        if (!ShownName::roundTrips(sets[i])) {
            return Outcome{CommandLine::BadInput, QStringLiteral("its name is not valid UTF-8"),
                           true}
                .toBytes();
        }
        if (!replacing[i].isEmpty())
            return Outcome{CommandLine::OutputError, replacing[i]}.toBytes();
        const QString name = QFile::decodeName(sets[i]);
        const SheetNames sheets = sheetNames(name, options.format);
        Outcome outcome = SetAssembler::assemble(
            {rootDir.filePath(name), outputDir.filePath(sheets.flat),
             outputDir.filePath(sheets.tilt), options.otherSizes, CommandLine::reportTo(err)});
        // Named within ROOT, as the set is.
        for (CommandLine::PassedOver& p : outcome.passedOver) p.name.prepend(sets[i] + '/');
        return outcome.toBytes();
    };
    tasks.done = [&](qsizetype i, const QByteArray& bytes) {
        report.finish(i, Outcome::fromBytes(bytes));
    };
    // A set whose process could not be had or did not last failed on the
    // system, not on its frames.
    tasks.lost = [&](qsizetype i, const Loss& loss) {
        report.finish(i, {CommandLine::SystemError, lossReason(loss)});
    };
    tasks.stopped = [&](qsizetype i, int signal) {
        Outcome interrupted;
        interrupted.interruptedBy = signal;
        report.finish(i, interrupted);
    };
    const int jobs = int(std::min<qsizetype>(std::clamp(options.jobs, 1, maxJobs), sets.size()));
    out.flush();
    err.flush();
    try {
        if (runPool) {
            runPool(jobs, sets.size(), tasks);
        } else {
            ProcessPool::run(jobs, sets.size(), tasks);
        }
    } catch (const PlatformError& e) {
        // Only holding the signals or restoring SIGCHLD can fail, before any
        // set's process has started.
        CommandLine::report(err, e.message());
        return CommandLine::SystemError;
    }
    return report.close(out);
}
