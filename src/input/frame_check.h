// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

#include "input/frame_sizes.h"
#include "sheet/sheet_layout.h"

class FileList;

// Judges a frame folder. The window's verdict looks at the entry count alone,
// and is the one place that count is judged; the full check, for scripts, also
// loads every drawn frame and reports each one that does not load or is not the
// size of a cell.
class FrameCheck {
public:
    struct Problem {
        int frameIndex;
        QString file;
        QString reason;
        // "frame N (file): reason", the file shown as every name is in messages.
        QString message() const;
    };
    struct Report {
        int entryCount = 0;
        // In frame order: each frame that does not load, and each whose size is
        // refused, unless sizesOfAll tells of them all.
        QList<Problem> problems;
        // When every drawn frame that loads has one size that is refused, the
        // one line that tells of them (FrameSizes::allRefused), about the folder.
        QString sizesOfAll;
        bool assembles() const {
            return isPossibleShip(entryCount) && problems.isEmpty() && sizesOfAll.isEmpty();
        }
    };

    // The window's verdict: exactly 451 entries.
    static bool isPossibleShip(int entryCount) { return entryCount == frameCount; }

    // Loads all drawn frames (not stopping at the first problem) when the count
    // is right, from the paths Draw gathers (which leaves the list's selection
    // where Draw leaves it); with another count there are no frames to speak of.
    // Their sizes are judged by the rule they would be drawn by.
    // Throws Interruption::Stopped, as Draw does, once a signal is noted.
    static Report checkAll(FileList& fileList,
                           FrameSizes::Rule sizeRule = FrameSizes::Rule::OneCell);
};
