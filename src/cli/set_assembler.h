// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "platform/file_list.h"

// Assembles one frame folder into its two sheet files, the same way for the
// single-folder command and for each set of a batch: the checks of the two
// targets and of the folder's listing, Draw and the paired Save, with every
// failure turned into an outcome. It keeps no state, so several may run it at
// once on different folders.
class SetAssembler {
public:
    struct Outcome {
        int status = 0;  // a CommandLine::ExitStatus
        // On failure, what went wrong: "frame N (file): reason" or "file: reason",
        // or, when it is about the folder itself, the reason alone; several
        // frames' problems one a line, each told on its own line. Empty when
        // the failure was told already (Job::folderNamed).
        QString problem;
        bool aboutFolder = false;
        // The signal that stopped the set, with nothing further opened or
        // written, or 0.
        int interruptedBy = 0;
        // The entries the set's listing passed over (FileList::passedOver),
        // to be named whatever the outcome; the status does not count them.
        QList<FileList::PassedOver> passedOver = {};
        // What the checks warn of though the set goes on ("warning: ..."),
        // to be told after the entries passed over, whatever the outcome.
        QStringList warnings = {};
        // The set's renames are done, and last once the batch has synced
        // their folder for it (FolderSyncGroup): not assembled before then.
        bool awaitsFolderSync = false;
        bool ok() const { return status == 0 && interruptedBy == 0; }

        // The outcome as bytes, as a batch's process sends it to the batch, and back.
        QByteArray toBytes() const;
        static Outcome fromBytes(const QByteArray& bytes);
    };

    // What becomes of a drawn frame that is not the size of a cell.
    enum class OtherSizes {
        Refused,  // nothing is written, and every such frame is named as --check names it
        Cropped,  // its top-left cell is drawn, as the window draws it
        // Frames all one whole multiple of a cell are shrunk to it by area
        // averaging (--scale); a frame of any other size is refused.
        Scaled,
    };

    // One set: its folder of frames and the two sheets to write.
    struct Job {
        QString folder;
        QString flatPath;
        QString tiltPath;
        OtherSizes otherSizes = OtherSizes::Refused;
        // Hears of a wait for a lock held elsewhere (SheetSaver::savePair), as it happens.
        std::function<void(const QString&)> notice = {};
        // For a folder the user named: checks it after FLAT and TILT, telling
        // what is wrong itself and returning false. A batch's set, which was
        // found as a folder, has none.
        std::function<bool()> folderNamed = {};
        // A batch's OUTDIR, held open: the targets are flatPath's and
        // tiltPath's final names in it, whatever its path leads to by the
        // save (step 6); -1 for the single set.
        int outputFolder = -1;
    };

    // Assembles a set in these steps, the first that fails ending it:
    // 1. FLAT and TILT the same file (OutputRules::sameFile): a usage error;
    // 2. Job::folderNamed;
    // 3. the folder listed, held open (FileList::openFolder);
    // 4. a target that is one of its frames (OutputRules::isFrame): a usage
    //    error; a target the folder's next listing would count as a frame
    //    (OutputRules::isListedNext) is a warning;
    // 5. the listing (listingProblem), then Draw, every drawn frame judged;
    // 6. the paired Save, its targets judged again on the folders their
    //    renames use: a target that has become one of the frames, or the
    //    same file as the other, fails the set with nothing written.
    // A signal noted meanwhile stops the set with nothing further opened or
    // written: the one outcome of every stop.
    static Outcome assemble(const Job& job);

    // Why a listed folder cannot be assembled before any frame is looked at:
    // it could not be read, or its count is wrong (the count, the files its
    // listing left out and what its names' numbering tells). Empty when
    // neither holds.
    static QString listingProblem(const FileList& list);
};
