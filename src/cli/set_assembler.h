// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class FileList;

// Assembles one listed frame folder into its two sheet files: the count check,
// Draw and the paired Save, with every failure turned into an outcome. The
// single-folder command and each batch process run it; it keeps no state, so
// several may run it at once on different folders.
class SetAssembler {
public:
    struct Outcome {
        int status = 0;  // a CommandLine::ExitStatus
        // On failure, what went wrong: "frame N (file): reason" or "file: reason",
        // or, when it is about the folder itself, the reason alone.
        QString problem;
        bool aboutFolder = false;
        // The signal that made the save leave both targets as they were, or 0.
        int interruptedBy = 0;
        bool ok() const { return status == 0 && interruptedBy == 0; }
    };

    // list has its pattern and folder set already.
    static Outcome assemble(FileList& list, const QString& flatPath, const QString& tiltPath);

    // Why a listed folder cannot be assembled before any frame is looked at:
    // it could not be read, or its count is wrong (the count, the files its
    // listing left out and what its names' numbering tells). Empty when
    // neither holds.
    static QString listingProblem(const FileList& list);
};
