// SPDX-License-Identifier: MIT
#include "platform/pair_commit.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>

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

std::int64_t monotonicNanoseconds() {
    timespec now{};
    // CLOCK_MONOTONIC cannot fail where the program runs at all.
    calls().clockGettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void PairCommit::FolderLocks::lock(const std::function<void()>& whileWaiting,
                                   const std::function<void(const QString&)>& notice) {
    std::vector<Folder*> order;
    for (Folder& f : folders_) order.push_back(&f);
    std::sort(order.begin(), order.end(), [](const Folder* a, const Folder* b) {
        return a->first->folderDevice() != b->first->folderDevice()
                   ? a->first->folderDevice() < b->first->folderDevice()
                   : a->first->folderInode() < b->first->folderInode();
    });
    for (Folder* f : order) {
        std::int64_t started = -1;
        bool told = false;
        for (;;) {
            if (calls().flock(f->first->folder(), LOCK_EX | LOCK_NB) == 0) {
                f->locked = true;
                break;
            }
            if (errno == EINTR) continue;
            if (lockRefused(errno)) break;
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
            const timespec pause{0, 1000 * 1000};
            calls().nanosleep(&pause, nullptr);
        }
    }
}

QString PairCommit::FolderLocks::unlock() noexcept {
    QString failure;
    for (Folder& f : folders_) {
        if (!f.locked) continue;
        f.locked = false;
        if (calls().flock(f.first->folder(), LOCK_UN) != 0 && failure.isEmpty()) {
            failure = ShownName::of(f.first->path()) +
                      QStringLiteral(": cannot unlock its folder: ") +
                      PlatformError::systemReason(errno);
        }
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
