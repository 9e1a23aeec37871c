// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// A file name as the program shows it in messages and reports: printable text
// stays as it is; a backslash is shown as \\, a newline as \n, a tab as \t,
// every other control character and every byte that is not valid UTF-8 as \xHH.
// So a name can neither forge a line of a report nor hide what it holds, and
// two different names never look the same. On Windows, where no name holds a
// backslash, '/' and '\' are separators and both are shown as a single '\';
// there only a path's separator before a name that begins with "x" and two
// hex digits reads as an escape would.
class ShownName {
public:
    // The name's bytes as the system has them.
    static QString ofBytes(const QByteArray& raw);
    // A path held as text, in the system's separators.
    static QString of(const QString& path);

    // Whether the raw name survives being held as text: names that are not
    // valid UTF-8 come back as other bytes, so they cannot be opened by name.
    static bool roundTrips(const QByteArray& raw);
};
