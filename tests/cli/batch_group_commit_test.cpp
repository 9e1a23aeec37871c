// SPDX-License-Identifier: MIT
// The batch's group commit: the sets' processes leave OUTDIR's sync to the
// batch, which syncs it once for every set whose renames are done, and reports
// none of them before that sync has returned. A sync that fails fails every set
// it was to make last, their sheets in place, as a set's own sync would, and a
// stop during the sync still reports the sets it makes last.
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "batch_fixture.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/signal_mask.h"
#include "platform/shown_name.h"
#include "support/frame_fixtures.h"

namespace {

using batch::BatchTest;

// Where the fault is: in the batch's own process, or in the sets' processes.
enum class FaultIn { Batch, Sets };

pid_t batchProcess = 0;
FaultIn faultIn = FaultIn::Batch;
QByteArray faultFolder;

bool isFaultFolder(int fd) {
    char target[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = readlink(self.constData(), target, sizeof target);
    return n > 0 && QByteArray(target, qsizetype(n)) == faultFolder;
}

int fsyncFailingInOne(int fd) {
    const bool inBatch = getpid() == batchProcess;
    if (isFaultFolder(fd) && inBatch == (faultIn == FaultIn::Batch)) {
        errno = EIO;
        return -1;
    }
    return FileCalls::system.fsync(fd);
}

struct GroupCommitRow {
    const char* name;
    FaultIn faultIn;
    int exitCode;
    bool setsFail;
};

class GroupCommitTest : public BatchTest, public ::testing::WithParamInterface<GroupCommitRow> {};

TEST_P(GroupCommitTest, OutDirIsSyncedByTheBatchBeforeAnySetIsReported) {
    const GroupCommitRow& row = GetParam();
    const QStringList names{"viper", "cobra", "asp", "krait", "mamba"};
    addGoodSets(names);
    ASSERT_TRUE(QDir().mkpath(outDir));
    batchProcess = getpid();
    faultIn = row.faultIn;
    faultFolder = QFile::encodeName(QFileInfo(outDir).canonicalFilePath());
    FileCalls calls = FileCalls::system;
    calls.fsync = fsyncFailingInOne;
    const FileCalls::Replacement failing(calls);
    const runs::Run r = batch::runBatch(2, root, outDir, {});
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err.toStdString();
    if (!row.setsFail) {
        // The sets' processes never sync OUTDIR themselves.
        EXPECT_EQ(r.err, QString());
        EXPECT_EQ(r.out, "5 sets: 5 assembled, 0 failed\n");
        for (const QString& name : names) expectAssembledLikeSingle(name);
        return;
    }
    // Every set waited for the batch's sync: none was reported before it failed.
    EXPECT_EQ(r.out, "5 sets: 0 assembled, 5 failed\n");
    for (const QString& name : names) {
        EXPECT_TRUE(r.err.contains(ShownName::of(tiltOf(name)) +
                                   QStringLiteral(": is in place, but its folder could not be "
                                                  "synced: ") +
                                   PlatformError::systemReason(EIO)))
            << r.err.toStdString();
        // In place, as the message says.
        EXPECT_TRUE(QFileInfo(flatOf(name)).isFile());
        EXPECT_TRUE(QFileInfo(tiltOf(name)).isFile());
    }
}

INSTANTIATE_TEST_SUITE_P(
    FolderSyncs, GroupCommitTest,
    ::testing::Values(GroupCommitRow{"FailsInTheBatch", FaultIn::Batch, 3, true},
                      GroupCommitRow{"WouldFailInTheSets", FaultIn::Sets, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A stop that comes while the batch syncs OUTDIR for a set: that set's renames
// are done, so it is reported assembled once the sync returns; the set running
// then stops with its pair as it was, and the last is never started.
pid_t stopper = 0;
std::atomic<bool> stopSent = false;

int fsyncThatStops(int fd) {
    if (getpid() == stopper && isFaultFolder(fd) && !stopSent.exchange(true))
        ::kill(getpid(), SIGTERM);
    return FileCalls::system.fsync(fd);
}

// Sets after the first wait until their process has noted the stop.
void awaitTheStop(qsizetype set) {
    if (set == 0) return;
    const Interruption::Hold hold;
    const timespec minute{60, 0};
    while (Interruption::caught() == 0) {
        if (::ppoll(nullptr, 0, &minute, &posix::maskBefore(hold)) == 0) ::_exit(99);
    }
}

TEST_F(BatchTest, AStopWhileASetAwaitsTheFolderSyncStillReportsItAssembled) {
    const QStringList names{"s0", "s1", "s2"};
    addGoodSets(names);
    ASSERT_TRUE(QDir().mkpath(outDir));
    const QByteArray old("the sheet from before");
    for (const QString& name : {names[1], names[2]}) {
        fixtures::writeBytes(flatOf(name), old);
        fixtures::writeBytes(tiltOf(name), old);
    }
    faultFolder = QFile::encodeName(QFileInfo(outDir).canonicalFilePath());
    const runs::Run run = runs::runInChild([this] {
        for (const int s : Interruption::signalNumbers) std::signal(s, SIG_DFL);
        Interruption::catchSignals();
        stopper = getpid();
        FileCalls calls = FileCalls::system;
        calls.fsync = fsyncThatStops;
        const FileCalls::Replacement stopping(calls);
        QTextStream out(stdout);
        QTextStream err(stderr);
        BatchAssembler::Options options;
        options.jobs = 1;
        const int status =
            BatchAssembler::run(root, outDir, options, out, err, batch::poolWith({}, awaitTheStop));
        out.flush();
        err.flush();
        if (const int signal = Interruption::caught()) Interruption::endBy(signal);
        return status;
    });
    ASSERT_TRUE(WIFSIGNALED(run.waitStatus)) << run.waitStatus << "\n" << run.err.toStdString();
    EXPECT_EQ(WTERMSIG(run.waitStatus), SIGTERM);
    EXPECT_EQ(run.err,
              "tessarine-assemble: s1: interrupted\ntessarine-assemble: s2: interrupted\n");
    EXPECT_EQ(run.out, "3 sets: 1 assembled, 0 failed, 2 interrupted\n");
    expectAssembledLikeSingle(names[0]);
    for (const QString& name : {names[1], names[2]}) {
        EXPECT_EQ(fixtures::readBytes(flatOf(name)), old);
        EXPECT_EQ(fixtures::readBytes(tiltOf(name)), old);
    }
}

}  // namespace
