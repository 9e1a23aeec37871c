// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The order of the file list: letter case ignored, runs of ASCII digits compared
// by their value ("ship2" before "ship10"), and ties broken by the names' code
// units so that the order is total ("ship007" and "ship7", "A" and "a" always
// stand the same way round). It depends on no locale, so a folder gives the same
// frame order, and so the same sheets, on every machine.
class FileNameOrder {
public:
    // A name prepared for comparing: sort many names by their keys.
    struct Key {
        QString folded;
        QString name;
    };
    static Key key(const QString& name);

    static bool less(const Key& a, const Key& b);
    static bool less(const QString& a, const QString& b) { return less(key(a), key(b)); }

    // The names of keys, in this order.
    static QStringList sorted(std::vector<Key> keys);

    // Negative, zero or positive, comparing case and digits as above but without
    // the final tie-break.
    static int compareFolded(const QString& a, const QString& b);
};
