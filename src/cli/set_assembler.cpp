// SPDX-License-Identifier: MIT
#include "cli/set_assembler.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "cli/command_line.h"
#include "input/frame_check.h"
#include "output/sheet_saver.h"
#include "platform/file_list.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

namespace {

// An outcome's bytes: this header, then the problem in UTF-8.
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
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + text;
}

SetAssembler::Outcome SetAssembler::Outcome::fromBytes(const QByteArray& bytes) {
    // Made by toBytes in a process of this same program: only a short read could spoil them.
    OutcomeHeader header{};
    const qsizetype headerSize = qsizetype(sizeof header);
    std::memcpy(&header, bytes.constData(), size_t(std::min(bytes.size(), headerSize)));
    const qsizetype length = std::min<qsizetype>(header.length, bytes.size() - headerSize);
    return {header.status,
            length > 0 ? QString::fromUtf8(bytes.constData() + headerSize, length) : QString(),
            header.aboutFolder != 0, header.interruptedBy};
}

QString SetAssembler::countReason(const FileList& list) {
    QString reason = QStringLiteral("holds %1 files matching %2, not %3")
                         .arg(list.count())
                         .arg(framePattern)
                         .arg(frameCount);
    // What the listing left out: files whose names are not valid UTF-8.
    const QStringList names = FileList::unlistedNames(list.folder(), framePattern);
    if (names.isEmpty()) return reason;
    return reason + QStringLiteral("; left out, as %1 not valid UTF-8: %2")
                        .arg(names.size() == 1 ? QStringLiteral("its name is")
                                               : QStringLiteral("their names are"),
                             names.join(QStringLiteral(", ")));
}

SetAssembler::Outcome SetAssembler::assemble(FileList& list, const QString& flatPath,
                                             const QString& tiltPath) {
    if (!list.readable()) {
        return {CommandLine::BadInput, QStringLiteral("cannot read the folder"), true};
    }
    if (!FrameCheck::isPossibleShip(list.count())) {
        return {CommandLine::BadInput, countReason(list), true};
    }
    // A failure is the input's until the sheets are drawn, the output's after.
    int failure = CommandLine::BadInput;
    try {
        WorkSurface work;
        SheetSurface flat(flatSheetSize);
        SheetSurface tilt(tiltSheetSize);
        SheetDraw::draw(list, work, flat, tilt);
        failure = CommandLine::OutputError;
        SheetSaver::savePair(flat.image(), flatPath, tilt.image(), tiltPath);
    } catch (const SheetSaver::Interrupted& e) {
        return {CommandLine::OutputError, QStringLiteral("interrupted"), false, e.signal()};
    } catch (const PlatformError& e) {
        return {failure, e.message()};
    } catch (const std::exception& e) {
        return {failure, QString::fromLocal8Bit(e.what())};
    }
    return {};
}
