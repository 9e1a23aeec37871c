// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

#include "cli/set_assembler.h"
#include "output/sheet_format.h"
#include "platform/process_pool.h"

class QTextStream;

// tessarine-assemble --batch ROOT OUTDIR: assembles every frame set under ROOT
// into OUTDIR/NAME-flat.bmp and OUTDIR/NAME-tilt.bmp (or .png), several sets at once.
//
// The sets are the ones SetFinder finds, in FileNameOrder of their names. Each
// set is assembled whole by one of at most --jobs processes (a ProcessPool),
// which assemble one set at a time, its frames read in frame order, exactly as
// the single-folder command does; a set that fails is reported and the others
// go on.
//
// A signal noted by Interruption stops the batch: no set is started after it,
// it is passed on to the sets' processes still running (each puts its pair in
// place whole or leaves both targets as they were), and every set not
// assembled is reported as interrupted. run() then returns as usual, and the
// caller ends the process by the signal.
class BatchAssembler {
public:
    struct Options {
        int jobs = 1;           // sets at once at most; never more than there are sets
        bool progress = false;  // err is a terminal: keep a progress line on it
        SetAssembler::OtherSizes otherSizes = SetAssembler::OtherSizes::Refused;
        SheetFormat::Kind format = SheetFormat::Kind::Bmp;  // of OUTDIR/NAME-flat.EXT and -tilt.EXT
    };

    // Each set's process holds the set's two sheets while it works, so their
    // number is bounded: far past the core count more only cost memory.
    static constexpr int maxJobs = 256;

    // The number of sets at once when none is asked for: one per core, at most maxJobs.
    static int defaultJobs();

    // The names of a set's two sheets in OUTDIR.
    struct SheetNames {
        QString flat;
        QString tilt;
    };
    // NAME-flat.EXT and NAME-tilt.EXT, EXT the format's extension: the names
    // the batch writes a set's sheets under, and so the names its check of
    // letter case compares.
    static SheetNames sheetNames(const QString& set, SheetFormat::Kind format);

    // Runs the batch, creating OUTDIR (and its missing parents) when it does not
    // exist; failures go to err, the summary line to out. Returns 0 when every
    // set was assembled, 3 when OUTDIR is no folder or any set's output could not
    // be written, else 4 when any set failed on the system (its process could not
    // be started or did not last, memory ran out), else 1 when any set failed on
    // its input (or ROOT holds no set).
    //
    // The sets' processes are a ProcessPool, run by runPool: by default
    // ProcessPool::run with the system's calls; tests pass a runner that gives
    // the pool calls that fail, or wraps the work done in each process.
    using PoolRun = std::function<void(int workers, qsizetype items, const ProcessPool::Tasks&)>;
    static int run(const QString& root, const QString& outDir, const Options& options,
                   QTextStream& out, QTextStream& err, const PoolRun& runPool = {});
};
