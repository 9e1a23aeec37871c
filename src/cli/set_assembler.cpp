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

#include "cli/command_line.h"
#include "input/count_diagnosis.h"
#include "input/frame_check.h"
#include "output/output_rules.h"
#include "output/sheet_saver.h"
#include "output/target_clash.h"
#include "platform/atomic_file.h"
#include "platform/file_list.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/shown_name.h"
#include "platform/work_surface.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

namespace {

// An outcome's bytes: this header, then the problem in UTF-8, then the
// entries passed over as a QDataStream writes them.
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
    return outcome;
}

namespace {

SetAssembler::Outcome interrupted(int signal) {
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

SetAssembler::Outcome SetAssembler::assemble(const QString& folder, const QString& flatPath,
                                             const QString& tiltPath,
                                             const std::function<void(const QString&)>& notice,
                                             OtherSizes otherSizes) {
    FileList list;
    list.setPattern(framePattern);
    try {
        list.openFolder(folder);
    } catch (const Interruption::Stopped& e) {
        return interrupted(e.signal());
    }
    Outcome outcome = assemble(list, flatPath, tiltPath, notice, otherSizes);
    outcome.passedOver = list.passedOver();
    return outcome;
}

SetAssembler::Outcome SetAssembler::assemble(FileList& list, const QString& flatPath,
                                             const QString& tiltPath,
                                             const std::function<void(const QString&)>& notice,
                                             OtherSizes otherSizes) {
    if (const QString problem = listingProblem(list); !problem.isEmpty()) {
        return {CommandLine::BadInput, problem, true};
    }
    // A failure is the input's until the sheets are drawn, the output's after.
    int failure = CommandLine::BadInput;
    // Frames of another size are drawn on, so that every one is named.
    QStringList wrongSizes;
    const auto judgeSize = [&wrongSizes](int index, const QString& path, const QImage& picture) {
        const QString problem = FrameCheck::sizeProblem(picture);
        if (!problem.isEmpty()) wrongSizes << FrameCheck::Problem{index, path, problem}.message();
    };
    try {
        WorkSurface work(workSurfaceSize);
        SheetSurface flat(flatSheetSize);
        SheetSurface tilt(tiltSheetSize);
        SheetDraw::draw(list, work, flat, tilt,
                        otherSizes == OtherSizes::Refused ? judgeSize : SheetDraw::FrameLoaded());
        if (!wrongSizes.isEmpty()) return {failure, wrongSizes.join(QLatin1Char('\n'))};
        failure = CommandLine::OutputError;
        Interruption::stopIfCaught();
        SheetSaver::savePair(flat.image(), flatPath, tilt.image(), tiltPath, notice,
                             [&list](const AtomicFile& flatFile, const AtomicFile& tiltFile) {
                                 Interruption::stopIfCaught();
                                 checkTargets(list, flatFile, tiltFile);
                             });
    } catch (const Interruption::Stopped& e) {
        return interrupted(e.signal());
    } catch (const TargetClash& e) {
        // Two names for one file: the command's arguments, as when the names match.
        return {CommandLine::UsageError, e.message()};
    } catch (const std::bad_alloc&) {
        return {CommandLine::SystemError, QStringLiteral("out of memory")};
    } catch (const PlatformError& e) {
        return {failure, (wrongSizes << e.message()).join(QLatin1Char('\n'))};
    } catch (const std::exception& e) {
        return {failure, (wrongSizes << QString::fromLocal8Bit(e.what())).join(QLatin1Char('\n'))};
    }
    return {};
}
