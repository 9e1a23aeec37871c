// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

// tessarine-assemble --batch ROOT OUTDIR: assembles every frame set under ROOT
// into OUTDIR/NAME-flat.bmp and OUTDIR/NAME-tilt.bmp, several sets at once.
//
// A frame set is a direct sub-folder of ROOT, not hidden, that holds at least one
// regular file matching *.bmp (or that cannot be read, so that it is reported
// rather than passed over); OUTDIR itself is never one. Sets are taken in
// FileNameOrder of their names. Each set is assembled whole by one worker, its
// frames read in frame order, exactly as the single-folder command does; a set
// that fails is reported and the others go on.
class BatchAssembler {
public:
    struct Options {
        int jobs = 1;           // workers at most; never more than there are sets
        bool progress = false;  // err is a terminal: keep a progress line on it
    };

    // Each worker holds a set's two sheets while it works, so their number is
    // bounded: far past the core count more workers only cost memory.
    static constexpr int maxJobs = 256;

    // The number of workers when none is asked for: one per core, at most maxJobs.
    static int defaultJobs();

    // The names of root's frame sets, in FileNameOrder; outDir is left out.
    static QStringList findSets(const QString& root, const QString& outDir);

    // Runs the batch; failures go to err, the summary line to out. Returns 0 when
    // every set was assembled, 3 when any set's output could not be written, else
    // 1 when any set failed on its input (or ROOT holds no set).
    static int run(const QString& root, const QString& outDir, const Options& options,
                   QTextStream& out, QTextStream& err);
};
