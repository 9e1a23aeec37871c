// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

#include <functional>

class AtomicFile;

// Save: writes sheets atomically and durably (AtomicFile), one at a time for
// the window, always as BMP, and as a pair for the command line, each sheet in
// the format its name asks for (SheetFormat).
//
// A pair is encoded, written, synced and named beside its targets first, and
// put in place only when both are whole on disk, so a failure leaves neither target
// changed; its two renames run back to back, under a lock on the targets'
// folders that keeps another pair's renames out (PairCommit).
//
// A pair is put in place only if no signal noted by Interruption has come by
// the time both files are whole; the two renames then run with the signals
// held, so one that arrives meanwhile waits until the pair is in place; one
// that came before leaves both targets as they were, and savePair throws
// Interruption::Stopped.
class SheetSaver {
public:
    // One sheet at exactly the path given, whatever its extension; a failure
    // leaves whatever was there as it was.
    static void save(const QImage& sheet, const QString& path);

    // Each sheet as BMP or PNG, as SheetFormat::forName says for its path; a
    // name that asks for neither is refused before anything is written.
    // notice hears, once, of a lock on a target's folder that another
    // program holds for a second; after ten the save fails. checkTargets runs
    // once both targets are opened, on the folders their renames will use,
    // before anything is written: an exception from it leaves both targets as
    // they were. With a folder (a descriptor held open), both targets are
    // their paths' final names in that folder, whatever its path leads to now.
    static void savePair(const QImage& flat, const QString& flatPath, const QImage& tilt,
                         const QString& tiltPath,
                         const std::function<void(const QString&)>& notice = {},
                         const std::function<void(const AtomicFile& flat, const AtomicFile& tilt)>&
                             checkTargets = {},
                         int folder = -1);
};
