// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include "platform/file_list.h"

// Assembles one listed frame folder into its two sheet files: the count check,
// Draw and the paired Save, with every failure turned into an outcome. The
// single-folder command and each batch process run it; it keeps no state, so
// several may run it at once on different folders.
class SetAssembler {
public:
    struct Outcome {
        int status = 0;  // a CommandLine::ExitStatus
        // On failure, what went wrong: "frame N (file): reason" or "file: reason",
        // or, when it is about the folder itself, the reason alone; several
        // frames' problems one a line, each told on its own line.
        QString problem;
        bool aboutFolder = false;
        // The signal that made the save leave both targets as they were, or 0.
        int interruptedBy = 0;
        // The entries the set's listing passed over (FileList::passedOver),
        // to be named whatever the outcome; the status does not count them.
        QList<FileList::PassedOver> passedOver = {};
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

    // Lists folder, held open (FileList::openFolder), and assembles it; the
    // outcome carries what the listing passed over.
    static Outcome assemble(const QString& folder, const QString& flatPath, const QString& tiltPath,
                            const std::function<void(const QString&)>& notice = {},
                            OtherSizes otherSizes = OtherSizes::Refused);
    // list has its pattern and folder set already. notice hears of a wait
    // for a lock held elsewhere (SheetSaver::savePair). Just before the sheets
    // are written the targets are judged again, on the folders their renames
    // use: a target that has become one of the list's frames, or the same file
    // as the other, fails the set with nothing written. A signal noted
    // meanwhile stops the set with nothing further opened or written.
    static Outcome assemble(FileList& list, const QString& flatPath, const QString& tiltPath,
                            const std::function<void(const QString&)>& notice = {},
                            OtherSizes otherSizes = OtherSizes::Refused);

    // Why a listed folder cannot be assembled before any frame is looked at:
    // it could not be read, or its count is wrong (the count, the files its
    // listing left out and what its names' numbering tells). Empty when
    // neither holds.
    static QString listingProblem(const FileList& list);
};
