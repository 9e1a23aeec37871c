// SPDX-License-Identifier: MIT
#include "cli/set_assembler.h"

#include "cli/assemble_command.h"
#include "output/sheet_saver.h"
#include "platform/file_list.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sheet/draw_error.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

#include <exception>

QString SetAssembler::countReason(int count) {
    return QStringLiteral("holds %1 files matching %2, not %3")
        .arg(count)
        .arg(QString::fromLatin1(framePattern))
        .arg(frameCount);
}

QString SetAssembler::unlistedNote(const FileList& list) {
    const QStringList names =
        FileList::unlistedNames(list.folder(), QString::fromLatin1(framePattern));
    if (names.isEmpty()) return {};
    return QStringLiteral("; left out, as %1 not valid UTF-8: %2")
        .arg(names.size() == 1 ? QStringLiteral("its name is") : QStringLiteral("their names are"),
             names.join(QStringLiteral(", ")));
}

SetAssembler::Outcome SetAssembler::assemble(FileList& list, const QString& flatPath,
                                             const QString& tiltPath) {
    if (!list.readable()) {
        return {AssembleCommand::BadInput, QStringLiteral("cannot read the folder"), true};
    }
    if (list.count() != frameCount) {
        return {AssembleCommand::BadInput, countReason(list.count()) + unlistedNote(list), true};
    }
    try {
        WorkSurface work;
        SheetSurface flat(flatSheetSize);
        SheetSurface tilt(tiltSheetSize);
        SheetDraw::draw(list, work, flat, tilt);
        try {
            SheetSaver::savePair(flat.image(), flatPath, tilt.image(), tiltPath);
        } catch (const SheetSaver::Interrupted& e) {
            return {AssembleCommand::OutputError, QStringLiteral("interrupted"), false, e.signal()};
        } catch (const PlatformError& e) {
            return {AssembleCommand::OutputError, e.message()};
        } catch (const std::exception& e) {
            return {AssembleCommand::OutputError, QString::fromLocal8Bit(e.what())};
        }
    } catch (const DrawError& e) {
        return {AssembleCommand::BadInput, e.message()};
    } catch (const PlatformError& e) {
        return {AssembleCommand::BadInput, e.message()};
    } catch (const std::exception& e) {
        return {AssembleCommand::BadInput, QString::fromLocal8Bit(e.what())};
    }
    return {};
}
