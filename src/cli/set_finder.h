// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "cli/command_line.h"

// Which sub-folders of a batch's ROOT are frame sets. A frame set is a direct
// sub-folder of ROOT, not hidden, that holds at least one regular file
// matching *.bmp (or that cannot be read, or is a link the system cannot
// look up for a reason other than a missing name, so that it is reported
// rather than passed over); OUTDIR itself is never one.
class SetFinder {
public:
    // The names of root's frame sets as the system has them, in FileNameOrder;
    // outDir is left out. Names that are not valid UTF-8 are among them. Throws
    // PlatformError when root cannot be listed. passedOver, when given, gets
    // the sub-folders that are no set, not hidden, in the same order, each
    // with its reason: "holds no *.bmp frames", or "is OUTDIR" for OUTDIR
    // when it would be a set. With threads above 1, the sub-folders are
    // looked into by up to that many threads at once (a batch's --jobs): each
    // look is a directory read, and a ROOT of many sets would otherwise keep
    // the batch's processes waiting for them one by one.
    static QList<QByteArray> findSets(const QString& root, const QString& outDir,
                                      QList<CommandLine::PassedOver>* passedOver = nullptr,
                                      int threads = 1);

    // Whether folder is a set: it holds a regular *.bmp file that is not
    // hidden, whatever its name's bytes, or it cannot be read to the end.
    static bool isSet(const QByteArray& folder);
};
