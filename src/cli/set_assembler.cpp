// SPDX-License-Identifier: MIT
#include "cli/set_assembler.h"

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
                                             const QString& tiltPath,
                                             const std::function<void(const QString&)>& notice) {
    if (!list.readable()) {
        return {CommandLine::BadInput, QStringLiteral("cannot read the folder"), true};
    }
    if (!FrameCheck::isPossibleShip(list.count())) {
        return {CommandLine::BadInput, countReason(list), true};
    }
    // A failure is the input's until the sheets are drawn, the output's after.
    int failure = CommandLine::BadInput;
    try {
        WorkSurface work(workSurfaceSize);
        SheetSurface flat(flatSheetSize);
        SheetSurface tilt(tiltSheetSize);
        SheetDraw::draw(list, work, flat, tilt);
        failure = CommandLine::OutputError;
        SheetSaver::savePair(flat.image(), flatPath, tilt.image(), tiltPath, notice);
    } catch (const SheetSaver::Interrupted& e) {
        return {CommandLine::OutputError, QStringLiteral("interrupted"), false, e.signal()};
    } catch (const PlatformError& e) {
        return {failure, e.message()};
    } catch (const std::exception& e) {
        return {failure, QString::fromLocal8Bit(e.what())};
    }
    return {};
}
