// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

#include "cli/command_line.h"
#include "cli/set_assembler.h"
#include "output/sheet_format.h"

class QTextStream;

// tessarine-assemble --batch ROOT OUTDIR: assembles every frame set under ROOT
// into OUTDIR/NAME-flat.bmp and OUTDIR/NAME-tilt.bmp (or .png), several sets at once.
//
// A frame set is a direct sub-folder of ROOT, not hidden, that holds at least one
// regular file matching *.bmp (or that cannot be read, so that it is reported
// rather than passed over); OUTDIR itself is never one. Sets are taken in
// FileNameOrder of their names. Each set is assembled whole by one of at most
// --jobs processes, which assemble one set at a time, its frames read in frame
// order, exactly as the single-folder command does; a set that fails is
// reported and the others go on.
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

    // The names of root's frame sets as the system has them, in FileNameOrder;
    // outDir is left out. Names that are not valid UTF-8 are among them. Throws
    // PlatformError when root cannot be listed. passedOver, when given, gets
    // the sub-folders that are no set, not hidden, in the same order, each
    // with its reason.
    static QList<QByteArray> findSets(const QString& root, const QString& outDir,
                                      QList<CommandLine::PassedOver>* passedOver = nullptr);

    // Runs the batch, creating OUTDIR (and its missing parents) when it does not
    // exist; failures go to err, the summary line to out. Returns 0 when every
    // set was assembled, 3 when OUTDIR is no folder or any set's output could not
    // be written, else 1 when any set failed on its input (or ROOT holds no set).
    static int run(const QString& root, const QString& outDir, const Options& options,
                   QTextStream& out, QTextStream& err);

    // The calls that start a set's process, so that tests can make them fail
    // where the system will not (as root no process limit holds) and can act
    // inside a set's process. By default the C library's calls and no hook.
    struct SystemCalls {
        int (*socketpair)(int domain, int type, int protocol, int fds[2]);
        pid_t (*fork)();
        // Called in the process that assembles set index, signals let
        // through, just before it does.
        void (*setStarts)(qsizetype index);
    };
    static SystemCalls& systemCalls();
};
