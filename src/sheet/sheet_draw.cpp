// SPDX-License-Identifier: MIT
#include "sheet/sheet_draw.h"

#include <new>

#include "platform/file_list.h"
#include "platform/picture_loader.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sheet/draw_error.h"
#include "sheet/sheet_layout.h"

// Draws a set in two passes: all paths are gathered by selecting each entry, then each placed
// frame goes through the work surface into its sheet. Gathering leaves the list's selection on the
// last frame, entry 450.
QStringList SheetDraw::gatherFrameList(FileList& fileList) {
    QStringList paths;
    paths.reserve(frameCount);
    for (int i = 0; i < frameCount; ++i) {
        try {
            fileList.select(i);
        } catch (const PlatformError& e) {
            // Takes reason(), not the whole message, because DrawError puts the frame in front
            // itself.
            throw DrawError(i, QString(), e.reason());
        }
        paths.push_back(fileList.folder() + QLatin1Char('/') + fileList.selectedName());
    }
    return paths;
}

void SheetDraw::draw(FileList& fileList, WorkSurface& work, SheetSurface& flat,
                     SheetSurface& tilt) {
    const QStringList paths = gatherFrameList(fileList);
    for (int i = 0; i < frameCount; ++i) {
        const auto placement = PlaceFrame(i);
        // Frame 40, for one, has no cell, so it is passed over before any loading.
        if (!placement) continue;
        try {
            work.show(PictureLoader::load(paths[i]));
            SheetSurface& sheet = placement->sheet == Sheet::Flat ? flat : tilt;
            sheet.paint(work.image(), placement->x, placement->y);
        } catch (const PlatformError& e) {
            throw DrawError(i, paths[i], e.reason());
        } catch (const std::bad_alloc&) {
            // bad_alloc is a std::exception too, so this clause must stand before the general one.
            throw;  // the system's failure, not this frame's
        } catch (const std::exception& e) {
            throw DrawError(i, paths[i], QString::fromLocal8Bit(e.what()));
        }
    }
}
