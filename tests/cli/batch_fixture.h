// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "cli/batch_assembler.h"
#include "support/file_faults.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"
#include "support/temporary_folder.h"

namespace batch {

// The batch in this process, through BatchAssembler::run, its processes run by runPool.
runs::Run runBatch(int jobs, const QString& root, const QString& outDir,
                   const BatchAssembler::PoolRun& runPool);

#ifndef _WIN32
// A runner of the batch's processes that gives the pool calls and, when
// beforeSet is set, calls it in the process that assembles set index, signals
// let through, just before it does. POSIX's alone: the code runs in a forked
// worker, where Windows' workers are the program started again.
BatchAssembler::PoolRun poolWith(const fixtures::ProcessCalls& calls,
                                 void (*beforeSet)(qsizetype index) = nullptr);
#endif

// Why a row that runs code in a forked worker of the batch does not run here.
inline const char* const forkedWorkerOnly =
    "code run in a forked worker of the batch is POSIX's alone: Windows' workers are the program "
    "started again";
// Why a row that makes a symbolic link does not run here.
inline const char* const linksOnly = "Wine 8.0 makes no symbolic links";

// Waits until done() holds, a millisecond at a time; false after a minute.
bool waitUntil(const std::function<bool()>& done);

// Every set has frames of its own, so outputs swapped between sets, or a frame
// of one set landing in another's sheet, give different bytes.
void writeSet(const QString& folder, int setNumber, int count = 451);

// A root of sets and an output folder in a temporary folder, and what a test
// needs to check the sheets written there.
class BatchTest : public ::testing::Test {
public:
    void SetUp() override;

    QString set(const QString& name) const { return root + QLatin1Char('/') + name; }
    QString flatOf(const QString& name) const { return outDir + '/' + name + "-flat.bmp"; }
    QString tiltOf(const QString& name) const { return outDir + '/' + name + "-tilt.bmp"; }

    void addGoodSets(const QStringList& names);
    // A set under a name that QString cannot hold: written under another, then renamed.
    void addSetNamedRaw(const QByteArray& raw, int setNumber, int count = 451);

    // The sheets the single-folder command writes for a set.
    std::pair<QByteArray, QByteArray> singleAssembly(const QString& name);
    void expectAssembledLikeSingle(const QString& name);

    fixtures::TemporaryFolder temp;
    QString root;
    QString outDir;
};

}  // namespace batch
