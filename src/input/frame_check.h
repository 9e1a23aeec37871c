// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

#include "sheet/sheet_layout.h"

class FileList;
class QImage;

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
        QList<Problem> problems;
        bool assembles() const { return isPossibleShip(entryCount) && problems.isEmpty(); }
    };

    // The window's verdict: exactly 451 entries.
    static bool isPossibleShip(int entryCount) { return entryCount == frameCount; }

    // Why a loaded frame does not fill its cell exactly ("is 40x40 pixels, not
    // 36x36"), or nothing when it is the size of a cell.
    static QString sizeProblem(const QImage& frame);

    // Loads all drawn frames (not stopping at the first problem) when the count
    // is right, from the paths Draw gathers (which leaves the list's selection
    // where Draw leaves it); with another count there are no frames to speak of.
    // Throws Interruption::Stopped, as Draw does, once a signal is noted.
    static Report checkAll(FileList& fileList);
};
