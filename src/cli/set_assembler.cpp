// SPDX-License-Identifier: MIT
#include "cli/set_assembler.h"

#include <exception>
#include <new>

#include "cli/command_line.h"
#include "input/count_diagnosis.h"
#include "input/frame_check.h"
#include "output/sheet_saver.h"
#include "platform/file_list.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

// Checks a listed folder, draws its two sheets in memory and saves them as a pair, turning
// exceptions on the way into an Outcome. assemble() asks listingProblem() first, so an unreadable
// listing or an impossible count is refused before any surface is created.
QString SetAssembler::listingProblem(const FileList& list) {
    if (!list.readable()) return QStringLiteral("cannot read the folder");
    if (FrameCheck::isPossibleShip(list.count())) return {};
    return CountDiagnosis::reason(list);
}

SetAssembler::Outcome SetAssembler::assemble(FileList& list, const QString& flatPath,
                                             const QString& tiltPath) {
    if (const QString problem = listingProblem(list); !problem.isEmpty()) {
        return {CommandLine::BadInput, problem, true};
    }
    // A failure is the input's until the sheets are drawn, the output's after.
    int failure = CommandLine::BadInput;
    try {
        WorkSurface work(workSurfaceSize);
        SheetSurface flat(flatSheetSize);
        SheetSurface tilt(tiltSheetSize);
        SheetDraw::draw(list, work, flat, tilt);
        // Set between drawing and saving: any earlier and a bad frame would be reported as an
        // output failure.
        failure = CommandLine::OutputError;
        SheetSaver::savePair(flat.image(), flatPath, tilt.image(), tiltPath);
    } catch (const SheetSaver::Interrupted& e) {
        return {CommandLine::OutputError, QStringLiteral("interrupted"), false, e.signal()};
    } catch (const std::bad_alloc&) {
        // Must stand before the std::exception handler, its base class, which would otherwise
        // report exhausted memory as bad input or an output failure.
        return {CommandLine::SystemError, QStringLiteral("out of memory")};
    } catch (const PlatformError& e) {
        return {failure, e.message()};
    } catch (const std::exception& e) {
        return {failure, QString::fromLocal8Bit(e.what())};
    }
    return {};
}
