// SPDX-License-Identifier: MIT
#include "input/frame_check.h"

#include <QImage>

#include "platform/file_list.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "sheet/sheet_draw.h"

FrameCheck::Report FrameCheck::checkAll(FileList& fileList) {
    Report report;
    report.entryCount = fileList.count();
    if (!isPossibleShip(report.entryCount)) return report;
    const QStringList paths = SheetDraw::gatherFrameList(fileList);
    for (int i = 0; i < frameCount; ++i) {
        if (isSkippedFrame(i)) continue;
        const QString& path = paths[i];
        Interruption::stopIfCaught();
        try {
            const QImage frame = SheetDraw::loadFrame(fileList, i, path);
            if (frame.width() != cellSize || frame.height() != cellSize) {
                report.problems.push_back({i, path,
                                           QStringLiteral("is %1x%2 pixels, not %3x%3")
                                               .arg(frame.width())
                                               .arg(frame.height())
                                               .arg(cellSize)});
            }
        } catch (const PlatformError& e) {
            report.problems.push_back({i, path, e.reason()});
        }
    }
    return report;
}
