// SPDX-License-Identifier: MIT
// tessarine-batch-waits ROOT OUTDIR JOBS: runs BatchAssembler::run once over
// the sets under ROOT, as tessarine-assemble --batch does, and tells where
// each set's time goes. One line of key=value figures on standard output, so
// that scripts/bench-batch can take medians over interleaved rounds.
//
// The figures per set come from inside each set's process: the system's
// calls are wrapped through a replaced FileCalls table (syncs, folder locks,
// the waits between lock attempts), and the pool's work through the PoolRun
// seam of BatchAssembler::run (when a set started and ended in its worker,
// and when the batch collected its result). Decoding and encoding have no
// seam of their own; they are bounded by the frame opens, which go through
// the table (see decode_ms below), so decode_ms holds each frame's read and
// paint too. An exact split would need Draw's per-frame callback
// (SheetDraw::FrameLoaded) reachable from a batch set, read in the table, and
// a call of the table, or a callback, around SheetSaver's encoding.
#include <QString>
#include <QTextStream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "cli/batch_assembler.h"
#include "platform/pair_commit.h"
#include "platform/process_pool.h"

#include "platform/posix/file_calls.h"

namespace {

std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What one set's process spent, in nanoseconds, as its worker measured it.
// Sent back to the batch behind the set's outcome.
struct SetCosts {
    std::int64_t started = 0;  // CLOCK_MONOTONIC, the same clock in every process
    std::int64_t ended = 0;
    std::int64_t pid = 0;
    std::int64_t fileSync = 0;    // fsync of sheet files
    std::int64_t folderSync = 0;  // fsync of folders
    std::int64_t syncUnderLock = 0;
    std::int64_t writeback = 0;  // sync_file_range, the writeback started early
    std::int64_t write = 0;
    std::int64_t lockWait = 0;  // from the first folder lock tried to the last taken
    std::int64_t lockHeld = 0;  // from the last lock taken to the first let go
    std::int64_t lockRetries = 0;
    std::int64_t frameOpens = 0;
    std::int64_t firstFrameOpen = 0;
    std::int64_t lastFrameOpen = 0;
    std::int64_t afterFrames = 0;  // the first call through the table after the last frame open
    std::int64_t syncs = 0;
};

// The costs of the set this process is working on.
SetCosts costs;
std::int64_t firstLockTry = 0;
std::int64_t lastLockTaken = 0;
bool locked = false;

const FileCalls& real() { return FileCalls::system; }

// A frame is opened so (PictureLoader); every other open of a set is not.
constexpr int frameOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

void noteOtherCall(std::int64_t at) {
    if (costs.frameOpens > 0 && costs.afterFrames == 0) costs.afterFrames = at;
}

// The descriptor of the folder's lock file (PairCommit::lockName), or -1.
int lockFile = -1;

int timedOpenat(int folder, const char* path, int flags, mode_t mode) {
    const std::int64_t at = nowNs();
    if (flags == frameOpenFlags) {
        if (costs.frameOpens++ == 0) costs.firstFrameOpen = at;
        costs.lastFrameOpen = at;
        costs.afterFrames = 0;
    } else {
        noteOtherCall(at);
    }
    const int fd = real().openat(folder, path, flags, mode);
    if (fd >= 0 && std::strcmp(path, PairCommit::lockName) == 0) lockFile = fd;
    return fd;
}

ssize_t timedWrite(int fd, const void* data, size_t size) {
    const std::int64_t start = nowNs();
    noteOtherCall(start);
    const ssize_t n = real().write(fd, data, size);
    costs.write += nowNs() - start;
    return n;
}

int timedWriteback(int fd) {
    const std::int64_t start = nowNs();
    noteOtherCall(start);
    const int r = real().startWriteback(fd);
    costs.writeback += nowNs() - start;
    return r;
}

bool isFolder(int fd);

void letGo(std::int64_t at) {
    if (!locked) return;
    locked = false;
    costs.lockHeld += at - lastLockTaken;
    costs.lockWait += lastLockTaken - firstLockTry;
    firstLockTry = 0;
}

int timedFsync(int fd) {
    const bool folder = isFolder(fd);
    const std::int64_t start = nowNs();
    noteOtherCall(start);
    const int r = real().fsync(fd);
    const std::int64_t spent = nowNs() - start;
    (folder ? costs.folderSync : costs.fileSync) += spent;
    if (locked) costs.syncUnderLock += spent;
    ++costs.syncs;
    return r;
}

bool isFolder(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Only the lock file's lock is the folder's; a new file is locked too, so
// that no rival takes it for a leftover.
int timedFlock(int fd, int operation) {
    const std::int64_t start = nowNs();
    noteOtherCall(start);
    const int r = real().flock(fd, operation);
    const std::int64_t end = nowNs();
    if (fd != lockFile) return r;
    if ((operation & LOCK_EX) != 0) {
        if (firstLockTry == 0) firstLockTry = start;
        if (r == 0) {
            lastLockTaken = end;
            locked = true;
        }
    } else if ((operation & LOCK_UN) != 0) {
        letGo(start);
    }
    return r;
}

// The commit lets go of the lock by closing its file.
int timedClose(int fd) {
    if (fd == lockFile) {
        letGo(nowNs());
        lockFile = -1;
    }
    return real().close(fd);
}

int countedNanosleep(const timespec* pause, timespec* left) {
    ++costs.lockRetries;
    return real().nanosleep(pause, left);
}

FileCalls timedCalls() {
    FileCalls calls = FileCalls::system;
    calls.openat = timedOpenat;
    calls.write = timedWrite;
    calls.startWriteback = timedWriteback;
    calls.fsync = timedFsync;
    calls.flock = timedFlock;
    calls.close = timedClose;
    calls.nanosleep = countedNanosleep;
    return calls;
}

// What the batch saw of one set.
struct SetRecord {
    SetCosts costs;
    std::int64_t collected = 0;  // when the batch's done callback began
    std::int64_t doneSpent = 0;  // in the batch's own done callback
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ROOT OUTDIR JOBS\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    BatchAssembler::Options options;
    options.jobs = std::atoi(argv[3]);
    if (options.jobs < 1) {
        std::fprintf(stderr, "JOBS is a whole number from 1\n");
        return 2;
    }

    std::vector<SetRecord> records;
    std::int64_t poolStarted = 0;
    std::int64_t poolEnded = 0;
    int workers = 0;
    const BatchAssembler::PoolRun timedPool = [&](int n, qsizetype items,
                                                  const ProcessPool::Tasks& tasks) {
        workers = n;
        records.assign(std::size_t(items), {});
        ProcessPool::Tasks timed = tasks;
        timed.work = [&tasks](qsizetype item) {
            costs = {};
            firstLockTry = 0;
            locked = false;
            lockFile = -1;
            costs.pid = getpid();
            costs.started = nowNs();
            QByteArray result = tasks.work(item);
            costs.ended = nowNs();
            result.append(reinterpret_cast<const char*>(&costs), sizeof costs);
            return result;
        };
        timed.done = [&tasks, &records](qsizetype item, QByteArray result) {
            SetRecord& r = records[std::size_t(item)];
            r.collected = nowNs();
            const qsizetype outcomeSize = result.size() - qsizetype(sizeof(SetCosts));
            if (outcomeSize >= 0) {
                std::memcpy(&r.costs, result.constData() + outcomeSize, sizeof(SetCosts));
                result.truncate(outcomeSize);
            }
            tasks.done(item, result);
            r.doneSpent = nowNs() - r.collected;
        };
        poolStarted = nowNs();
        ProcessPool::run(n, items, timed);
        poolEnded = nowNs();
    };

    QString outText;
    QString errText;
    QTextStream out(&outText);
    QTextStream err(&errText);
    int status = 0;
    const std::int64_t batchStarted = nowNs();
    {
        const FileCalls::Replacement timing(timedCalls());
        status = BatchAssembler::run(root, outDir, options, out, err, timedPool);
    }
    const std::int64_t batchEnded = nowNs();
    err.flush();
    if (status != 0) {
        std::fprintf(stderr, "the batch failed (status %d):\n%s", status, qPrintable(errText));
        return 1;
    }

    // Per set, in milliseconds.
    std::map<std::string, std::vector<double>> perSet;
    std::map<std::int64_t, std::int64_t> lastEndOf;  // by worker
    std::vector<SetRecord> byStart = records;
    std::sort(byStart.begin(), byStart.end(), [](const SetRecord& a, const SetRecord& b) {
        return a.costs.started < b.costs.started;
    });
    const auto ms = [](std::int64_t ns) { return double(ns) / 1e6; };
    double busy = 0;
    for (const SetRecord& r : byStart) {
        const SetCosts& c = r.costs;
        busy += ms(c.ended - c.started);
        perSet["set_ms"].push_back(ms(c.ended - c.started));
        perSet["file_sync_ms"].push_back(ms(c.fileSync));
        perSet["folder_sync_ms"].push_back(ms(c.folderSync));
        perSet["sync_ms"].push_back(ms(c.fileSync + c.folderSync));
        perSet["sync_under_lock_ms"].push_back(ms(c.syncUnderLock));
        perSet["syncs"].push_back(double(c.syncs));
        perSet["writeback_ms"].push_back(ms(c.writeback));
        perSet["write_ms"].push_back(ms(c.write));
        perSet["lock_wait_ms"].push_back(ms(c.lockWait));
        perSet["lock_held_ms"].push_back(ms(c.lockHeld));
        perSet["lock_retries"].push_back(double(c.lockRetries));
        // Draw: from the first frame open to the last, and one frame's mean
        // more for the last frame's own read and decode. Encode: from there
        // to the next call through the table (the sheets' files being
        // opened), which SheetSaver makes only once both sheets are encoded.
        double decode = 0;
        double encode = 0;
        if (c.frameOpens > 1 && c.afterFrames > c.lastFrameOpen) {
            const double span = ms(c.lastFrameOpen - c.firstFrameOpen);
            const double perFrame = span / double(c.frameOpens - 1);
            decode = span + perFrame;
            encode = std::max(0.0, ms(c.afterFrames - c.lastFrameOpen) - perFrame);
        }
        perSet["decode_ms"].push_back(decode);
        perSet["encode_ms"].push_back(encode);
        // The rest: listing the set, judging the targets, naming and renaming.
        perSet["other_ms"].push_back(ms(c.ended - c.started - c.fileSync - c.folderSync -
                                        c.writeback - c.write - c.lockWait - c.lockHeld) -
                                     decode - encode);
        // The pool: a worker's idle time before this set (since its last set
        // ended, or since the pool began: fork and hand-out), and the time
        // from the set's end in its worker to the batch's collecting it.
        const auto last = lastEndOf.find(c.pid);
        const std::int64_t idleSince = last == lastEndOf.end() ? poolStarted : last->second;
        perSet["pool_handout_ms"].push_back(ms(c.started - idleSince));
        // Split: a worker's first set waits for its fork as well, the others
        // only for the pool between sets.
        perSet[last == lastEndOf.end() ? "pool_first_ms" : "pool_next_ms"].push_back(
            ms(c.started - idleSince));
        perSet["pool_collect_ms"].push_back(ms(r.collected - c.ended));
        perSet["pool_done_callback_ms"].push_back(ms(r.doneSpent));
        lastEndOf[c.pid] = c.ended;
    }
    const double seconds = double(batchEnded - batchStarted) / 1e9;
    const double poolMs = ms(poolEnded - poolStarted);
    // Worker capacity not spent on sets, per set: everything the pool costs.
    const double idlePerSet = (poolMs * workers - busy) / double(records.size());

    std::printf(
        "jobs=%d workers=%d sets=%zu seconds=%.4f sets_per_s=%.2f pool_idle_ms=%.3f "
        "before_pool_ms=%.3f",
        options.jobs, workers, records.size(), seconds, double(records.size()) / seconds,
        idlePerSet, ms(poolStarted - batchStarted));
    for (const auto& [name, values] : perSet) std::printf(" %s=%.3f", name.c_str(), mean(values));
    std::printf(" set_ms_median=%.3f\n", median(perSet["set_ms"]));
    return 0;
}
