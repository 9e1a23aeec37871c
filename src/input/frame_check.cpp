// SPDX-License-Identifier: MIT
#include "input/frame_check.h"

#include <QImage>

#include <algorithm>

#include "platform/file_list.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "sheet/draw_error.h"
#include "sheet/sheet_draw.h"

QString FrameCheck::Problem::message() const {
    return DrawError::atFrame(frameIndex, file, reason);
}

FrameCheck::Report FrameCheck::checkAll(FileList& fileList, FrameSizes::Rule sizeRule) {
    Report report;
    report.entryCount = fileList.count();
    // With any other count the report goes back holding the count alone, and that count is enough
    // for assembles() to be false.
    if (!isPossibleShip(report.entryCount)) return report;
    const QStringList paths = SheetDraw::gatherFrameList(fileList);
    FrameSizes sizes(sizeRule);
    for (int i = 0; i < frameCount; ++i) {
        if (isSkippedFrame(i)) continue;
        const QString& path = paths[i];
        Interruption::stopIfCaught();
        try {
            // When loading throws, note() is not reached, so a frame that fails to load has no
            // size to be refused and gets one problem, not two.
            sizes.note(i, path, SheetDraw::loadFrame(fileList, i, path).size());
        } catch (const PlatformError& e) {
            report.problems.push_back({i, path, e.reason()});
        }
    }
    report.sizesOfAll = sizes.allRefused();
    if (report.sizesOfAll.isEmpty()) {
        for (const FrameSizes::Refused& r : sizes.refused())
            report.problems.push_back({r.frameIndex, r.path, r.reason});
        // Load failures were appended first and size refusals after them, so failures at frames 3
        // and 9 and a refusal at 5 must be merged into 3, 5, 9.
        std::stable_sort(
            report.problems.begin(), report.problems.end(),
            [](const Problem& a, const Problem& b) { return a.frameIndex < b.frameIndex; });
    }
    return report;
}
