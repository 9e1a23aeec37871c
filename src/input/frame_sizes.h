// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QSize>
#include <QString>

// The sizes of a set's drawn frames, noted one by one as they are loaded, and
// what keeps them from being drawn by the command's rule. A set whose frames
// all share one size that the rule refuses, as a set rendered at another size
// does, is told in one line rather than a line a frame.
class FrameSizes {
public:
    enum class Rule {
        OneCell,  // each frame 36x36
        // All frames one size, square, a whole multiple of 36x36 (--scale):
        // they are shrunk to 36x36.
        WholeMultiple,
    };
    struct Refused {
        int frameIndex;
        QString path;
        QString reason;
        // "frame N (file): reason", as every frame's problem is told.
        QString message() const;
    };

    explicit FrameSizes(Rule rule) : rule_(rule) {}

    void note(int frameIndex, const QString& path, QSize size);

    // Each frame whose size the rule refuses, with why, in the order noted.
    // With the one-cell rule, a single such frame among others is told what
    // --scale and --crop would do with it.
    QList<Refused> refused() const;
    // When every frame noted, two or more, has one size and the rule refuses
    // it: one line for the set that names the size, what --scale and --crop
    // would do (with the one-cell rule), then at most namedAtMost files and
    // how many more. Empty otherwise.
    QString allRefused() const;

    static constexpr int namedAtMost = 10;

private:
    struct Noted {
        int frameIndex;
        QString path;
        QSize size;
    };
    // Why the rule refuses a frame of this size on its own ("72x72 pixels, not
    // 36x36"), or nothing.
    QString reasonFor(QSize size) const;
    // With --scale, the size the set is drawn at: the whole multiple most of
    // its frames have, of equally many the one met first; none without one.
    QSize setSize() const;

    Rule rule_;
    QList<Noted> noted_;
};
