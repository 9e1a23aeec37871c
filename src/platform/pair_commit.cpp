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
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_calls.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

// File systems that do not offer flock say so in these ways (NFS, for a
// descriptor opened to read, with EBADF).
bool lockRefused(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == ENOLCK || error == EINVAL ||
           error == EBADF;
}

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

// The distinct folders of a commit, and the exclusive locks on them while it
// lives. Each folder is reached through the first of its files, which errors
// about the folder name.
class PairCommit::FolderLocks {
public:
    struct Folder {
        AtomicFile* first;
        bool locked = false;
    };

    static bool sameFolder(const AtomicFile& a, const AtomicFile& b) {
        return a.folderDevice() == b.folderDevice() && a.folderInode() == b.folderInode();
    }

    void add(AtomicFile* file) {
        for (const Folder& f : folders_) {
            if (sameFolder(*f.first, *file)) return;
        }
        folders_.push_back({file});
    }

    // In the order their files were added: the order of the renames.
    const std::vector<Folder>& folders() const { return folders_; }

    // Takes each lock in turn, in the order of device and inode. A lock held
    // elsewhere is tried again every millisecond, with whileWaiting run in
    // between, rather than waited for in the kernel: a rival holds it for two
    // renames, and whoever holds it longer must not keep a signal from
    // stopping this process. After a second notice hears of it; after ten
    // the commit gives up.
    void lock(const std::function<void()>& whileWaiting,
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
                    throw PlatformError(f->first->path(),
                                        QStringLiteral("cannot lock its folder: ") +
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

    // Lets go of every lock; the first failure, or nothing.
    QString unlock() noexcept {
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

    // On the way out of a failure the locks go with whatever else is undone;
    // the descriptors' close would let go of them in any case.
    ~FolderLocks() { unlock(); }

private:
    std::vector<Folder> folders_;
};

// The old targets of a commit, held open without being read while it lives.
// A target that cannot be opened so is simply not held; it is then freed by
// its rename, as it would be anyway.
class PairCommit::OldTargets {
public:
    explicit OldTargets(std::initializer_list<AtomicFile*> files) {
        for (const AtomicFile* file : files) {
            const int fd = calls().openat(file->folder(), file->targetName().constData(),
                                          O_PATH | O_CLOEXEC, 0);
            if (fd >= 0) fds_.push_back(fd);
        }
    }
    // An O_PATH descriptor holds no data: its close has nothing to report.
    ~OldTargets() {
        for (const int fd : fds_) calls().close(fd);
    }
    OldTargets(const OldTargets&) = delete;
    OldTargets& operator=(const OldTargets&) = delete;

private:
    std::vector<int> fds_;
};

EntryIdentity PairCommit::Pair::first() const { return first_.target(); }

EntryIdentity PairCommit::Pair::second() const { return second_.target(); }

const QString& PairCommit::Pair::firstPath() const { return first_.path(); }

const QString& PairCommit::Pair::secondPath() const { return second_.path(); }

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

void PairCommit::prepareAll(std::initializer_list<AtomicFile*> files) {
    // Started together, the files' data goes out at once, and the first sync
    // commits the file system's journal for all of them: a pair costs one
    // journal commit rather than two.
    if (files.size() > 1) {
        for (AtomicFile* file : files) file->startWriteback();
    }
    for (AtomicFile* file : files) file->prepare();
}

void PairCommit::commitAll(std::initializer_list<AtomicFile*> files,
                           const std::function<void()>& beforeRenames,
                           const std::function<void(const QString&)>& notice,
                           const std::function<void(Pair&)>& checkPair) {
    for (AtomicFile* file : files) file->prepare();
    FolderLocks locks;
    for (AtomicFile* file : files) locks.add(file);
    // One rename is atomic by itself; only several need the others kept out.
    if (files.size() > 1) {
        locks.lock(beforeRenames, notice);
        // Under the locks no rival of this kind is between its naming and
        // its renames, and every other save holds its new file locked.
        for (const FolderLocks::Folder& f : locks.folders()) {
            const QList<QByteArray> names = f.first->folderNames();
            for (AtomicFile* file : files) {
                if (FolderLocks::sameFolder(*file, *f.first)) file->removeLeftovers(names);
            }
        }
    }
    // Named only now, once every file is whole: a crash before leaves none
    // of them in the folder (where the file system names files at once, they
    // have their hidden names from the start).
    for (AtomicFile* file : files) file->giveTemporaryName();
    // The old targets held open, so that the renames only change names: each
    // old file is freed when its last descriptor goes, after the renames, not
    // inside them, which keeps the time between them short.
    const OldTargets old(files);
    const std::vector<AtomicFile*> all(files);
    std::size_t renamed = 0;
    int error = 0;
    {
        // A signal that asks the process to stop waits until the renames are done.
        const Interruption::Hold hold;
        if (beforeRenames) beforeRenames();
        if (all.size() == 2 && checkPair) {
            Pair pair(*all[0], *all[1]);
            checkPair(pair);
        }
        // Nothing but the renames from here until the last is done: a process
        // killed meanwhile leaves the fewest files of the new set in place.
        // Every file but the last keeps its old target, so that a later
        // rename that fails can be undone.
        for (; renamed < all.size(); ++renamed) {
            AtomicFile* file = all[renamed];
            error =
                renamed + 1 < all.size() ? file->renameKeepingTarget() : file->renameOntoTarget();
            if (error != 0) break;
        }
    }
    if (renamed < all.size()) {
        QString reason =
            QStringLiteral("cannot be replaced: ") + PlatformError::systemReason(error);
        QString undone;
        for (std::size_t i = renamed; i-- > 0;) undone += all[i]->restoreTarget();
        reason +=
            undone.isEmpty() && renamed > 0 ? QStringLiteral("; nothing was replaced") : undone;
        const QString unlocked = locks.unlock();
        if (!unlocked.isEmpty()) reason += QStringLiteral("; ") + unlocked;
        all[renamed]->fail(reason);
    }
    QString failures;
    for (AtomicFile* file : all) {
        const QString left = file->dropKept();
        if (!left.isEmpty() && failures.isEmpty()) failures = left;
    }
    const QString unlocked = locks.unlock();
    if (failures.isEmpty()) failures = unlocked;

    // The renames last only once their folders are on disk, synced in the
    // order of the renames, so that a later one never lasts without an earlier.
    for (const FolderLocks::Folder& f : locks.folders()) f.first->syncFolder();
    if (!failures.isEmpty()) throw PlatformError(QString(), failures);
}
