// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QSize>
#include <QString>

class FileList;

// Judges a frame folder. The window's verdict looks at the entry count alone;
// the full check, for scripts, also loads every drawn frame and reports each one
// that does not load or is not the size of a cell.
class FrameCheck {
public:
    struct Problem {
        int frameIndex;
        QString file;
        QString reason;
    };
    struct Report {
        int entryCount = 0;
        QList<Problem> problems;
        bool assembles() const { return entryCount == expectedCount && problems.isEmpty(); }
    };

    static constexpr int expectedCount = 451;

    // The window's verdict: exactly 451 entries.
    static bool isPossibleShip(int entryCount) { return entryCount == expectedCount; }

    // Loads all drawn frames (not stopping at the first problem) when the count
    // is right; with another count there are no frames to speak of.
    static Report checkAll(const FileList& fileList);
};
