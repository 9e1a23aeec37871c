// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// The names AtomicFile gives its new files beside a target: a dot, the
// target's name, ".tessarine-" and six letters or digits (hidden, and telling
// what left it).
class TemporaryNames {
public:
    // How many random names are tried, should every one be taken, before a
    // search for a free hidden name beside a file gives up (every such search
    // keeps to it).
    static constexpr int attempts = 100;
    // The bytes a temporary name adds to the target's.
    static constexpr qsizetype addedLength = 1 + 11 + 6;

    // A fresh temporary name for the target name.
    static QByteArray make(const QByteArray& name);
    // Whether entry has the form of a temporary name for name.
    static bool isOf(const QByteArray& entry, const QByteArray& name);
};
