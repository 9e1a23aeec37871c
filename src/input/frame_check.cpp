// SPDX-License-Identifier: MIT
#include "input/frame_check.h"

#include <QImage>

#include "platform/file_list.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "sheet/draw_error.h"
#include "sheet/sheet_draw.h"

QString FrameCheck::Problem::message() const {
    return DrawError::atFrame(frameIndex, file, reason);
}

QString FrameCheck::sizeProblem(const QImage& frame) {
    if (frame.width() == cellSize && frame.height() == cellSize) return {};
    return QStringLiteral("is %1x%2 pixels, not %3x%3")
        .arg(frame.width())
        .arg(frame.height())
        .arg(cellSize);
}

FrameCheck::Report FrameCheck::checkAll(FileList& fileList) {
    Report report;
    report.entryCount = fileList.count();
    // With a wrong count the report holds no problems, yet assembles() is still false, since it
    // tests the count as well.
    if (!isPossibleShip(report.entryCount)) return report;
    const QStringList paths = SheetDraw::gatherFrameList(fileList);
    for (int i = 0; i < frameCount; ++i) {
        if (isSkippedFrame(i)) continue;
        const QString& path = paths[i];
        // Outside the try, so a stop leaves the whole check and is never recorded as a problem of
        // this frame.
        Interruption::stopIfCaught();
        // Caught inside the loop, so a frame that fails to load costs only its own entry and the
        // later ones are still judged.
        try {
            const QString problem = sizeProblem(SheetDraw::loadFrame(fileList, i, path));
            if (!problem.isEmpty()) report.problems.push_back({i, path, problem});
        } catch (const PlatformError& e) {
            report.problems.push_back({i, path, e.reason()});
        }
    }
    return report;
}
