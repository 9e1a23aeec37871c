// SPDX-License-Identifier: MIT
#include "platform/pair_commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/lock_refusal.h"
#include "platform/shown_name.h"

// A commit's system calls: the folders' locks, the old targets held open, the
// first new file put in place and back, all through FileCalls.

namespace {

const FileCalls& calls() { return FileCalls::current(); }

// How long a lock held elsewhere is waited for before the user is told, and
// before the save gives up.
constexpr std::int64_t noticeAfter = 1'000'000'000;
constexpr std::int64_t giveUpAfter = 10'000'000'000;
// The pauses between tries: short at first, as a batch's own processes hold
// the lock for a fraction of a millisecond each and, on a disk, come for it
// together as the journal commit that synced their sheets returns; doubled up
// to the longest, so that a lock held long costs few tries.
constexpr long firstPause = 50'000;
constexpr long longestPause = 1'000'000;

std::int64_t monotonicNanoseconds() {
    timespec now{};
    // CLOCK_MONOTONIC cannot fail where the program runs at all.
    calls().clockGettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How often a lock file that seems to have been replaced since it was opened
// is opened afresh before its numbers are taken to tell nothing (a file
// system that makes them up per look-up).
constexpr int replacedAttempts = 100;

enum class Named { Yes, No, Unknown };

// Whether fd is the file that name in folder is now: a lock file removed or
// replaced since it was opened locks nothing. Unknown where the name leads to
// a file whose number differs but the open one was not removed.
Named isEntry(int fd, int folder, const char* name) {
    struct stat opened{};
    struct stat named{};
    if (calls().fstat(fd, &opened) != 0 || opened.st_nlink == 0 ||
        calls().fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return Named::No;
    }
    if (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) return Named::Yes;
    return Named::Unknown;
}

// The folder's lock file, opened or made: a regular file of this user's own,
// never followed through a link or waited on as a FIFO. Throws PlatformError
// naming path where another user's file, or anything else, has its name.
int openLockFile(int folder, const QString& path, const QByteArray& folderName) {
    const char* name = PairCommit::lockName;
    const auto refuse = [&](const QString& why) {
        return PlatformError(path, QStringLiteral("cannot lock its folder: %1 %2")
                                       .arg(ShownName::ofBytes(folderName + '/' + name), why));
    };
    struct stat st{};
    if (calls().fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(st.st_mode) || st.st_uid != calls().geteuid())) {
        throw refuse(S_ISREG(st.st_mode) ? QStringLiteral("belongs to another user")
                                         : QStringLiteral("is not a regular file"));
    }
    const int fd = calls().openat(
        folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        throw refuse(QStringLiteral("cannot be opened: ") + PlatformError::systemReason(errno));
    if (calls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != calls().geteuid()) {
        const int error = errno;
        FileAccess::closeReadOnly(fd);
        throw refuse(S_ISREG(st.st_mode) || error != 0 ? QStringLiteral("belongs to another user")
                                                       : QStringLiteral("is not a regular file"));
    }
    return fd;
}

}  // namespace

void PairCommit::FolderLocks::lock(const std::function<void()>& whileWaiting,
                                   const std::function<void(const QString&)>& notice) {
    for (Folder* f : inLockOrder()) {
        std::int64_t started = -1;
        bool told = false;
        int replaced = 0;
        long pause = firstPause;
        for (;;) {
            if (f->lockFile < 0) {
                f->lockFile =
                    openLockFile(f->first->folder(), f->first->path(), f->first->folderName());
            }
            if (calls().flock(f->lockFile, LOCK_EX | LOCK_NB) == 0) {
                const Named named = isEntry(f->lockFile, f->first->folder(), lockName);
                if (named == Named::Yes ||
                    (named == Named::Unknown && ++replaced >= replacedAttempts)) {
                    f->locked = true;
                    break;
                }
                // Removed by the run that held it before: the lock is on a
                // file no longer in the folder, so another is made.
                FileAccess::closeReadOnly(std::exchange(f->lockFile, -1));
                continue;
            }
            if (errno == EINTR) continue;
            // No lock here; the file made for it still goes when done.
            if (lockRefused(errno)) {
                f->unlockable = true;
                break;
            }
            if (errno != EWOULDBLOCK) {
                throw PlatformError(f->first->path(), QStringLiteral("cannot lock its folder: ") +
                                                          PlatformError::systemReason(errno));
            }
            const std::int64_t now = monotonicNanoseconds();
            if (started < 0) started = now;
            const QString folder = ShownName::ofBytes(f->first->folderName());
            if (now - started >= giveUpAfter) {
                throw PlatformError(f->first->path(),
                                    QStringLiteral("another program has held the lock on %1 "
                                                   "for %2 seconds; nothing was replaced")
                                        .arg(folder)
                                        .arg(giveUpAfter / 1'000'000'000));
            }
            if (!told && now - started >= noticeAfter && notice) {
                told = true;
                notice(QStringLiteral("another program holds the lock on ") + folder);
            }
            if (whileWaiting) whileWaiting();
            // A signal that cuts the pause short only brings the next try sooner.
            const timespec wait{0, pause};
            calls().nanosleep(&wait, nullptr);
            pause = std::min(pause * 2, longestPause);
        }
    }
}

QString PairCommit::FolderLocks::unlock() noexcept {
    QString failure;
    const auto fail = [&](const QString& what) {
        if (failure.isEmpty()) {
            failure = ShownName::of(what) + QStringLiteral(": cannot unlock its folder: ") +
                      PlatformError::systemReason(errno);
        }
    };
    for (Folder& f : folders_) {
        if (f.lockFile < 0) continue;
        // Removed while still locked, and only by the run that holds it: a
        // rival that opened it meanwhile finds it gone once it holds the
        // lock, and makes another. One that another run holds stays.
        const int folder = f.first->folder();
        if ((f.locked || (f.unlockable && isEntry(f.lockFile, folder, lockName) == Named::Yes)) &&
            calls().unlinkat(folder, lockName, 0) != 0 && errno != ENOENT) {
            fail(f.first->path());
        }
        f.locked = false;
        // Nothing was written to it: its close lets go of the lock.
        if (calls().close(std::exchange(f.lockFile, -1)) != 0) fail(f.first->path());
    }
    return failure;
}

PairCommit::OldTargets::OldTargets(std::initializer_list<AtomicFile*> files) {
    for (const AtomicFile* file : files) {
        const int fd =
            calls().openat(file->folder(), file->targetName().constData(), O_PATH | O_CLOEXEC, 0);
        if (fd >= 0) handles_.push_back(fd);
    }
}

PairCommit::OldTargets::~OldTargets() {
    // An O_PATH descriptor holds no data (FileAccess::closeReadOnly).
    for (const int fd : handles_) FileAccess::closeReadOnly(fd);
}

bool PairCommit::Pair::withFirstInPlace(const std::function<bool(const EntryStatus& made)>& look) {
    const int folder = first_.folder();
    const QByteArray temporary = first_.temporary();
    std::optional<EntryStatus> made;
    try {
        made = EntryIdentity::lookUp(folder, temporary, first_.path());
    } catch (const PlatformError& e) {
        first_.fail(e.reason());
    }
    if (!made) first_.fail(PlatformError::systemReason(ENOENT));
    if (calls().renameat(folder, temporary.constData(), folder, first_.targetName().constData()) !=
        0) {
        first_.fail(PlatformError::systemReason(errno));
    }
    bool answer = false;
    std::exception_ptr failure;
    try {
        answer = look(*made);
    } catch (...) {
        failure = std::current_exception();
    }
    if (calls().renameat(folder, first_.targetName().constData(), folder, temporary.constData()) !=
        0) {
        throw PlatformError(first_.path(),
                            QStringLiteral("the new file is in its place, and could not be moved "
                                           "back to its temporary name: ") +
                                PlatformError::systemReason(errno));
    }
    if (failure) std::rethrow_exception(failure);
    return answer;
}
