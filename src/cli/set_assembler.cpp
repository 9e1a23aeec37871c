// SPDX-License-Identifier: MIT
#include "cli/set_assembler.h"

#include <QDataStream>
#include <QIODevice>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "cli/command_line.h"
#include "input/count_diagnosis.h"
#include "input/frame_check.h"
#include "input/frame_sizes.h"
#include "output/output_rules.h"
#include "output/sheet_saver.h"
#include "output/target_clash.h"
#include "platform/atomic_file.h"
#include "platform/file_list.h"
#include "platform/interruption.h"
#include "platform/out_of_memory.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/shown_name.h"
#include "platform/work_surface.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

namespace {

// An outcome's bytes: this header, then the problem in UTF-8, then the
// entries passed over and the warnings as a QDataStream writes them.
struct OutcomeHeader {
    qint32 status;
    qint32 aboutFolder;
    qint32 interruptedBy;
    qint32 length;
};

}  // namespace

QByteArray SetAssembler::Outcome::toBytes() const {
    const QByteArray text = problem.toUtf8();
    const OutcomeHeader header{status, aboutFolder ? 1 : 0, interruptedBy, qint32(text.size())};
    QByteArray bytes = QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + text;
    QDataStream stream(&bytes, QIODevice::Append);
    stream << qint32(passedOver.size());
    for (const FileList::PassedOver& p : passedOver) stream << p.name << p.reason;
    stream << warnings << awaitsFolderSync;
    return bytes;
}

SetAssembler::Outcome SetAssembler::Outcome::fromBytes(const QByteArray& bytes) {
    // Made by toBytes in a process of this same program: only a short read could spoil them.
    OutcomeHeader header{};
    const qsizetype headerSize = qsizetype(sizeof header);
    std::memcpy(&header, bytes.constData(), size_t(std::min(bytes.size(), headerSize)));
    const qsizetype length =
        std::max<qsizetype>(0, std::min<qsizetype>(header.length, bytes.size() - headerSize));
    Outcome outcome{
        header.status,
        length > 0 ? QString::fromUtf8(bytes.constData() + headerSize, length) : QString(),
        header.aboutFolder != 0, header.interruptedBy};
    const QByteArray rest = bytes.mid(headerSize + length);
    QDataStream stream(rest);
    qint32 count = 0;
    stream >> count;
    for (qint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        FileList::PassedOver p;
        stream >> p.name >> p.reason;
        if (stream.status() == QDataStream::Ok) outcome.passedOver.push_back(std::move(p));
    }
    QStringList warnings;
    stream >> warnings;
    if (stream.status() == QDataStream::Ok) outcome.warnings = std::move(warnings);
    bool awaitsFolderSync = false;
    stream >> awaitsFolderSync;
    outcome.awaitsFolderSync = stream.status() == QDataStream::Ok && awaitsFolderSync;
    return outcome;
}

namespace {

using Outcome = SetAssembler::Outcome;

Outcome interrupted(int signal) {
    return {CommandLine::OutputError, QStringLiteral("interrupted"), false, signal};
}

// Refuses targets that have become one file, or one of the frames, since they
// were named: the entries their renames replace are judged, not their paths.
void checkTargets(const FileList& list, const AtomicFile& flat, const AtomicFile& tilt) {
    if (OutputRules::sameFile(flat, tilt)) {
        throw PlatformError(tilt.path(),
                            QStringLiteral("has become the same file as %1; neither sheet was "
                                           "written")
                                .arg(ShownName::of(flat.path())));
    }
    const OutputRules rules(list);
    for (const AtomicFile* file : {&flat, &tilt}) {
        if (rules.isFrame(*file)) {
            throw PlatformError(file->path(),
                                QStringLiteral("has become one of the frames the sheets are "
                                               "drawn from; neither sheet was written"));
        }
    }
}

// A set on its way through the steps: its listing, what it has to tell
// whatever its outcome, and what a failure is at the step it is at.
struct SetRun {
    const SetAssembler::Job& job;
    FileList list = {};
    QList<FileList::PassedOver> passedOver = {};
    QStringList warnings = {};
    // An output that cannot be judged, then the input, until the sheets are
    // drawn; the output after.
    int failure = CommandLine::OutputError;
    // Frames of a refused size are drawn on, so that every one is named.
    FrameSizes sizes{job.otherSizes == SetAssembler::OtherSizes::Scaled
                         ? FrameSizes::Rule::WholeMultiple
                         : FrameSizes::Rule::OneCell};

    // outcome, with what the set has to tell whatever its outcome.
    Outcome told(Outcome outcome) const {
        outcome.passedOver = passedOver;
        outcome.warnings = warnings;
        return outcome;
    }
    // A failure at the current step: the frames of refused sizes drawn so
    // far, then problem, if any. A set drawn at another size is told in one
    // line, not one a frame.
    Outcome failed(const QString& problem) const {
        QStringList lines;
        const QString all = sizes.allRefused();
        if (!all.isEmpty()) {
            lines << all;
        } else {
            for (const FrameSizes::Refused& r : sizes.refused()) lines << r.message();
        }
        if (!problem.isEmpty()) lines << problem;
        return {failure, lines.join(QLatin1Char('\n')), !all.isEmpty()};
    }
};

// FLAT and TILT name one file: the pair would be written over itself.
std::optional<Outcome> refuseOneFile(const SetRun& run) {
    if (!OutputRules::sameFile(run.job.flatPath, run.job.tiltPath)) return std::nullopt;
    return Outcome{CommandLine::UsageError, QStringLiteral("FLAT and TILT name the same file: ") +
                                                ShownName::of(run.job.flatPath)};
}

// Held open, so that the run reads that one folder to its last frame.
void listFolder(SetRun& run) {
    run.failure = CommandLine::BadInput;
    run.list.setPattern(framePattern);
    run.list.openFolder(run.job.folder);
    run.passedOver = run.list.passedOver();
}

// A target that is one of the frames is refused; one that the folder's next
// listing would count as a frame is written, with a warning.
std::optional<Outcome> judgeTargets(SetRun& run) {
    const OutputRules rules(run.list);
    for (const auto& [role, path] :
         {std::pair{"FLAT", &run.job.flatPath}, std::pair{"TILT", &run.job.tiltPath}}) {
        if (rules.isFrame(*path)) {
            return Outcome{CommandLine::UsageError,
                           QLatin1String(role) + QStringLiteral(" is one of FOLDER's frames: ") +
                               ShownName::of(*path)};
        }
        // A batch writes into the OUTDIR it holds, whatever the path leads to by now.
        if (run.job.outputFolder < 0 && rules.isListedNext(*path)) {
            run.warnings << QStringLiteral(
                                "warning: %1 is in FOLDER and matches %2, so the next listing "
                                "of FOLDER counts it as a frame")
                                .arg(ShownName::of(*path), framePattern);
        }
    }
    return std::nullopt;
}

std::optional<Outcome> judgeListing(const SetRun& run) {
    const QString problem = SetAssembler::listingProblem(run.list);
    if (problem.isEmpty()) return std::nullopt;
    return Outcome{CommandLine::BadInput, problem, true};
}

Outcome drawAndSave(SetRun& run) {
    const auto judgeSize = [&run](int index, const QString& path, const QImage& picture) {
        run.sizes.note(index, path, picture.size());
    };
    const bool scaled = run.job.otherSizes == SetAssembler::OtherSizes::Scaled;
    WorkSurface work(workSurfaceSize,
                     scaled ? WorkSurface::Fit::Shrink : WorkSurface::Fit::TopLeft);
    SheetSurface flat(flatSheetSize);
    SheetSurface tilt(tiltSheetSize);
    SheetDraw::draw(run.list, work, flat, tilt,
                    run.job.otherSizes == SetAssembler::OtherSizes::Cropped
                        ? SheetDraw::FrameLoaded()
                        : judgeSize);
    if (const Outcome refused = run.failed({}); !refused.problem.isEmpty()) return refused;
    run.failure = CommandLine::OutputError;
    Interruption::stopIfCaught();
    SheetSaver::savePair(
        flat.image(), run.job.flatPath, tilt.image(), run.job.tiltPath, run.job.notice,
        [&run](const AtomicFile& flatFile, const AtomicFile& tiltFile) {
            Interruption::stopIfCaught();
            checkTargets(run.list, flatFile, tiltFile);
        },
        run.job.outputFolder);
    return {};
}

// The steps of SetAssembler::assemble, the first refusal ending them.
Outcome runSteps(SetRun& run) {
    if (auto refusal = refuseOneFile(run)) return *refusal;
    if (run.job.folderNamed && !run.job.folderNamed()) return {CommandLine::BadInput, {}};
    listFolder(run);
    if (auto refusal = judgeTargets(run)) return *refusal;
    if (auto refusal = judgeListing(run)) return *refusal;
    return drawAndSave(run);
}

}  // namespace

QString SetAssembler::listingProblem(const FileList& list) {
    if (!list.readable()) {
        return list.unreadableReason().isEmpty()
                   ? QStringLiteral("cannot read the folder")
                   : QStringLiteral("cannot read the folder: ") + list.unreadableReason();
    }
    if (FrameCheck::isPossibleShip(list.count())) return {};
    return CountDiagnosis::reason(list);
}

SetAssembler::Outcome SetAssembler::assemble(const Job& job) {
    SetRun run{job};
    try {
        return run.told(runSteps(run));
    } catch (const Interruption::Stopped& e) {
        return run.told(interrupted(e.signal()));
    } catch (const TargetClash& e) {
        // Two names for one file: the command's arguments, as when the names match.
        return run.told({CommandLine::UsageError, e.message()});
    } catch (const std::bad_alloc& e) {
        return run.told({CommandLine::SystemError, OutOfMemory::describe(e)});
    } catch (const PlatformError& e) {
        return run.told(run.failed(e.message()));
    } catch (const std::exception& e) {
        return run.told(run.failed(QString::fromLocal8Bit(e.what())));
    }
}
