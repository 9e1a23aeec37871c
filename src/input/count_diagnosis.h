// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

class FileList;

// Why a folder's listing is not a frame set, told from the names it lists.
// Renderers number their frames, so when the names share one prefix and suffix
// around a number, the numbers say what went wrong: which are missing between
// the lowest and the highest, that the run is short or long at an end, which
// are held by more than one name, and which names are not numbered like the
// rest. Names with two numbers, such as a renderer's pitch and yaw
// (ship_p3_y7.bmp), are read as a grid instead: the first number the group,
// the second the step within it, 11 groups of 41; the names then say which
// places hold no file, which more than one, and which files lie outside the
// grid. Widget-free, so the command line and the window tell the same.
class CountDiagnosis {
public:
    // The findings for names in list order, each a clause of a message, for a
    // count other than 451; none for 451, or when nothing can be told.
    static QStringList of(const QStringList& names);

    // The whole reason a listed folder cannot be assembled when its count is
    // wrong: the count, the files its listing left out (names that are not
    // valid UTF-8), then the findings, joined by "; ". For a folder that could
    // not be read, only that.
    static QString reason(const FileList& list);

    // At most this many missing numbers or names, numbers or places held
    // twice, or names outside the numbering or the grid are named; the rest
    // are counted.
    static constexpr int namedAtMost = 10;
};
