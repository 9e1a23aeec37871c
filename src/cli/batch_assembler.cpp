// SPDX-License-Identifier: MIT
#include "cli/batch_assembler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "cli/batch_report.h"
#include "cli/command_line.h"
#include "cli/set_assembler.h"
#include "cli/set_finder.h"
#include "output/output_names.h"
#include "platform/file_list.h"
#include "platform/folder_creation.h"
#include "platform/folder_sync_group.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/target_folder.h"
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
    const ProcessPool::Ending ending = ProcessPool::endingOf(loss.waitStatus);
    if (ending.kind == ProcessPool::Ending::Kind::Killed) {
        return QStringLiteral("the process assembling it was killed by signal %1 (%2)")
            .arg(ending.number)
            .arg(ending.signalName);
    }
    if (ending.kind == ProcessPool::Ending::Kind::Exited) {
        return QStringLiteral("the process assembling it ended with status %1 before reporting")
            .arg(ending.number);
    }
    return QStringLiteral("the process assembling it ended before reporting");
}

// For each set, why its sheets would replace an earlier set's in outDir
// (OutputNames), or nothing.
QStringList replacingEarlierSets(const QList<QByteArray>& sets, const QString& outDir,
                                 int outFolder, SheetFormat::Kind format) {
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
    return OutputNames::replacingEarlier(outDir, outFolder, named);
}

}  // namespace

int BatchAssembler::defaultJobs() { return std::clamp(QThread::idealThreadCount(), 1, maxJobs); }

BatchAssembler::SheetNames BatchAssembler::sheetNames(const QString& set,
                                                      SheetFormat::Kind format) {
    const QString extension = SheetFormat::extensionOf(format);
    return {set + QStringLiteral("-flat.") + extension, set + QStringLiteral("-tilt.") + extension};
}

namespace {

// A batch on its way through its steps: what it was asked, and the sets found.
struct Batch {
    const QString& root;
    const QString& outDir;
    const BatchAssembler::Options& options;
    QTextStream& out;
    QTextStream& err;
    QList<QByteArray> sets = {};
    QStringList replacing = {};  // for each set, why its sheets would replace an earlier set's
    // OUTDIR, held open once it exists: every set's sheets and the check of
    // letter case go to the folder the batch began with, whatever its path
    // leads to later.
    std::unique_ptr<TargetFolder> outFolder = {};
    // Why OUTDIR could not be held for want of a descriptor: every set then
    // fails on the system, as when its process cannot be had.
    QString unheld = {};
    FolderSyncGroup* group = nullptr;  // syncs OUTDIR for the sets' renames, or none
};

// A step's end of the batch: its exit status, or nothing to go on.
using Stop = std::optional<int>;

// ROOT must be a folder, and OUTDIR one or not there yet.
Stop refuseFolders(const Batch& batch, bool outExists) {
    if (!CommandLine::isFolder(batch.root, batch.err)) return CommandLine::BadInput;
    if (outExists && !QFileInfo(batch.outDir).isDir()) {
        CommandLine::report(batch.err, ShownName::of(batch.outDir) +
                                           QStringLiteral(": the output is not a folder"));
        return CommandLine::OutputError;
    }
    return std::nullopt;
}

// The sets, after naming the sub-folders passed over; a ROOT with none stops the batch.
Stop findSets(Batch& batch) {
    QList<CommandLine::PassedOver> passedOver;
    try {
        batch.sets =
            SetFinder::findSets(batch.root, batch.outDir, &passedOver,
                                std::clamp(batch.options.jobs, 1, BatchAssembler::maxJobs));
    } catch (const PlatformError& e) {
        CommandLine::report(batch.err, e.message());
        return CommandLine::BadInput;
    }
    for (const CommandLine::PassedOver& p : passedOver) CommandLine::reportPassedOver(batch.err, p);
    if (!batch.sets.isEmpty()) return std::nullopt;
    CommandLine::report(batch.err, ShownName::of(batch.root) +
                                       QStringLiteral(": no sub-folder holds files matching ") +
                                       framePattern);
    return CommandLine::BadInput;
}

// Made only once there is something to put there, with its parents, as
// packers and exporters make theirs.
Stop createOutDir(const Batch& batch) {
    try {
        FolderCreation::createFolders(batch.outDir);
    } catch (const PlatformError& e) {
        CommandLine::report(batch.err, ShownName::of(batch.outDir) +
                                           QStringLiteral(": cannot create the output folder: ") +
                                           e.reason());
        return CommandLine::OutputError;
    }
    return std::nullopt;
}

// Reached as a save reaches its folder (TargetFolder), then held.
Stop holdOutDir(Batch& batch) {
    try {
        batch.outFolder = std::make_unique<TargetFolder>(batch.outDir + QLatin1Char('/'));
    } catch (const PlatformError& e) {
        if (e.reason() == PlatformError::systemReason(EMFILE) ||
            e.reason() == PlatformError::systemReason(ENFILE)) {
            batch.unheld = QStringLiteral("cannot open the output folder: ") + e.reason();
            return std::nullopt;
        }
        CommandLine::report(batch.err, ShownName::of(batch.outDir) +
                                           QStringLiteral(": cannot open the output folder: ") +
                                           e.reason());
        return CommandLine::OutputError;
    }
    return std::nullopt;
}

Stop judgeNames(Batch& batch) {
    if (!batch.outFolder) {
        batch.replacing = QStringList(batch.sets.size());
        return std::nullopt;
    }
    try {
        batch.replacing = replacingEarlierSets(batch.sets, batch.outDir, batch.outFolder->fd(),
                                               batch.options.format);
    } catch (const PlatformError& e) {
        CommandLine::report(batch.err, e.message());
        return CommandLine::OutputError;
    }
    return std::nullopt;
}

// The work of set i's process: its outcome, as bytes.
QByteArray assembleSet(const Batch& batch, qsizetype i) {
    // A name held as text would open another folder, or none.
    if (!ShownName::roundTrips(batch.sets[i])) {
        return Outcome{CommandLine::BadInput, QStringLiteral("its name is not valid UTF-8"), true}
            .toBytes();
    }
    if (!batch.unheld.isEmpty()) return Outcome{CommandLine::SystemError, batch.unheld}.toBytes();
    if (!batch.replacing[i].isEmpty())
        return Outcome{CommandLine::OutputError, batch.replacing[i]}.toBytes();
    const QString name = QFile::decodeName(batch.sets[i]);
    const BatchAssembler::SheetNames sheets =
        BatchAssembler::sheetNames(name, batch.options.format);
    const QDir outputDir(batch.outDir);
    // Told by the report with the set's name, not across its progress line.
    QStringList notices;
    Outcome outcome =
        SetAssembler::assemble({QDir(batch.root).filePath(name),
                                outputDir.filePath(sheets.flat),
                                outputDir.filePath(sheets.tilt),
                                batch.options.otherSizes,
                                [&notices](const QString& notice) { notices << notice; },
                                {},
                                batch.outFolder->fd()});
    outcome.warnings = notices + outcome.warnings;
    // Named within ROOT, as the set is.
    for (CommandLine::PassedOver& p : outcome.passedOver) p.name.prepend(batch.sets[i] + '/');
    outcome.awaitsFolderSync = batch.group && batch.group->takeDeferred();
    return outcome.toBytes();
}

// The sets' outcomes in the order they came, each finished once it may be:
// a set whose renames are done waits for OUTDIR's sync. One sync serves every
// set that came since the last started; it runs beside the pool, while the
// workers go on, and the sets it makes last are finished once it has returned
// (a group commit). Those that came after them wait their turn, so that the
// report tells the sets in the order it did when each set synced OUTDIR.
struct AwaitingSync {
    enum class State { Ready, Awaiting, Covered };
    struct Set {
        qsizetype index;
        Outcome outcome;
        State state;
    };
    const Batch& batch;
    BatchReport& report;
    QList<Set> sets = {};
    bool syncing = false;

    void add(qsizetype i, Outcome outcome) {
        const State state = outcome.awaitsFolderSync ? State::Awaiting : State::Ready;
        sets.push_back({i, std::move(outcome), state});
        finishReady();
    }

    // Finishes the sets of a sync that has finished and starts the next for
    // those awaiting one; with wait, until every set is finished.
    void settle(bool wait = false) {
        do {
            if (syncing) {
                QString reason;
                try {
                    if (!batch.group->syncFinished(wait)) return;
                } catch (const PlatformError& e) {
                    reason = e.reason();
                }
                syncing = false;
                synced(reason);
            }
            bool awaiting = false;
            for (Set& set : sets) {
                if (set.state != State::Awaiting) continue;
                set.state = State::Covered;
                awaiting = true;
            }
            if (awaiting) {
                try {
                    batch.group->startSync();
                    syncing = true;
                } catch (const PlatformError& e) {
                    synced(e.reason());
                }
            }
            finishReady();
        } while (wait && syncing);
    }

    // The sets the sync made last are ready, or failed for reason.
    void synced(const QString& reason) {
        for (Set& set : sets) {
            if (set.state != State::Covered) continue;
            set.state = State::Ready;
            if (reason.isEmpty() || !set.outcome.ok()) continue;
            // As the set's own sync of the folder would have said it.
            const QString tilt =
                QDir(batch.outDir)
                    .filePath(BatchAssembler::sheetNames(QFile::decodeName(batch.sets[set.index]),
                                                         batch.options.format)
                                  .tilt);
            set.outcome.status = CommandLine::OutputError;
            set.outcome.problem =
                PlatformError(
                    tilt,
                    QStringLiteral("is in place, but its folder could not be synced: ") + reason)
                    .message();
        }
    }

    void finishReady() {
        while (!sets.isEmpty() && sets.front().state == State::Ready) {
            report.finish(sets.front().index, sets.front().outcome);
            sets.pop_front();
        }
    }
};

ProcessPool::Tasks tasksOf(const Batch& batch, AwaitingSync& awaiting) {
    ProcessPool::Tasks tasks;
    tasks.work = [&batch](qsizetype i) { return assembleSet(batch, i); };
    tasks.done = [&awaiting](qsizetype i, const QByteArray& bytes) {
        awaiting.add(i, Outcome::fromBytes(bytes));
    };
    tasks.settle = [&awaiting] { awaiting.settle(); };
    // A set whose process could not be had or did not last failed on the
    // system, not on its frames.
    tasks.lost = [&awaiting](qsizetype i, const Loss& loss) {
        awaiting.add(i, {CommandLine::SystemError, lossReason(loss)});
    };
    tasks.stopped = [&awaiting](qsizetype i, int signal) {
        Outcome interrupted;
        interrupted.interruptedBy = signal;
        awaiting.add(i, interrupted);
    };
    return tasks;
}

// Processes, not threads: Qt's image reader makes every decoder under one
// lock for the whole process, so threads of one process queue up there and
// a batch would not scale past a few cores.
int runSets(Batch& batch, const BatchAssembler::PoolRun& runPool) {
    QStringList shown;
    shown.reserve(batch.sets.size());
    for (const QByteArray& raw : batch.sets) shown.push_back(ShownName::ofBytes(raw));
    BatchReport report(shown, batch.options.progress, batch.err);
    // Where OUTDIR cannot be held open for the group, each set syncs it itself.
    std::optional<FolderSyncGroup> group;
    try {
        group.emplace(batch.outDir);
        batch.group = &*group;
    } catch (const PlatformError&) {
        batch.group = nullptr;
    }
    AwaitingSync awaiting{batch, report};
    const ProcessPool::Tasks tasks = tasksOf(batch, awaiting);
    const int jobs = int(std::min<qsizetype>(
        std::clamp(batch.options.jobs, 1, BatchAssembler::maxJobs), batch.sets.size()));
    batch.out.flush();
    batch.err.flush();
    try {
        if (runPool) {
            runPool(jobs, batch.sets.size(), tasks);
        } else {
            ProcessPool::run(jobs, batch.sets.size(), tasks);
        }
    } catch (const PlatformError& e) {
        // Only holding the signals or restoring SIGCHLD can fail, before any
        // set's process has started.
        CommandLine::report(batch.err, e.message());
        return CommandLine::SystemError;
    }
    awaiting.settle(true);
    return report.close(batch.out);
}

}  // namespace

int BatchAssembler::run(const QString& root, const QString& outDir, const Options& options,
                        QTextStream& out, QTextStream& err, const PoolRun& runPool) {
    Batch batch{root, outDir, options, out, err};
    const bool outExists = QFileInfo::exists(outDir);
    if (const Stop stop = refuseFolders(batch, outExists)) return *stop;
    if (const Stop stop = findSets(batch)) return *stop;
    if (!outExists) {
        if (const Stop stop = createOutDir(batch)) return *stop;
    }
    if (const Stop stop = holdOutDir(batch)) return *stop;
    // Qt scans its image plugins on first use; scanning once before the sets'
    // processes are forked spares every one of them the scan.
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();
    if (const Stop stop = judgeNames(batch)) return *stop;
    return runSets(batch, runPool);
}
