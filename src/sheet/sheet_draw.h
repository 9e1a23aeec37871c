// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QStringList>

#include <functional>

class FileList;
class SheetSurface;
class WorkSurface;

// Draw: turns the first 451 entries of a file list into the two sheets.
//
// First every entry is selected in turn and its full path gathered, so a list
// of fewer entries fails before any file is opened. Then the 440 drawn frames
// are loaded one at a time, in frame order, each shown in the work surface and
// the work surface's image painted into the frame's cell. Skipped frames are
// never opened. The first error stops the run and throws DrawError; cells
// painted until then keep this run's frames, the others what they held before.
//
// A list that holds its folder open has its frames opened through it. Once a
// signal is noted (Interruption) no further frame is opened: Draw throws
// Interruption::Stopped.
//
// loaded, when given, sees each drawn frame's picture as it was loaded, before
// the work surface shows it; the command line judges the frames' sizes there.
class SheetDraw {
public:
    using FrameLoaded =
        std::function<void(int frameIndex, const QString& path, const QImage& picture)>;

    static QStringList gatherFrameList(FileList& fileList);
    // Loads entry index of the list, whose gathered path is path: through the
    // folder the list holds open, or else by the path.
    static QImage loadFrame(const FileList& fileList, int index, const QString& path);
    static void draw(FileList& fileList, WorkSurface& work, SheetSurface& flat, SheetSurface& tilt,
                     const FrameLoaded& loaded = {});
};
