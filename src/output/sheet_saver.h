// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

#include <stdexcept>

// Writes a pair of sheets as BMP files, atomically and durably (AtomicFile):
// the pair is encoded, written, synced and named beside its targets first, and
// put in place only when both are whole on disk, so a failure leaves neither target
// changed; its two renames run back to back, under a lock on the targets'
// folders that keeps another pair's renames out.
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

    static void savePair(const QImage& flat, const QString& flatPath, const QImage& tilt,
                         const QString& tiltPath);
};
