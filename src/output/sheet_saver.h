// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

#include <stdexcept>

// Writes sheets as BMP files. Each file is written atomically; writing a pair
// encodes and writes both to temporary files first and puts them in place only
// when both have been written whole, so a failure leaves neither target changed.
//
// A pair is put in place only if no signal noted by Interruption has come by
// the time both files are whole; the two renames then run with the signals
// held, so one that arrives meanwhile waits until the pair is in place.
class SheetSaver {
public:
    // A noted signal made savePair leave both targets as they were.
    class Interrupted : public std::runtime_error {
    public:
        explicit Interrupted(int signal);
        int signal() const { return signal_; }

    private:
        int signal_;
    };

    static void save(const QImage& sheet, const QString& path);
    static void savePair(const QImage& flat, const QString& flatPath, const QImage& tilt,
                         const QString& tiltPath);
};
