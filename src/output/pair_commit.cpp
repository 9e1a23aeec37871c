// SPDX-License-Identifier: MIT
#include "output/pair_commit.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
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

// The distinct folders of a commit, in the order of device and inode, and the
// exclusive locks on them while it lives. Each folder is reached through the
// first of its files, which errors about the folder name.
class FolderLocks {
public:
    struct Folder {
        AtomicFile* first;
        bool locked = false;
    };

    void add(AtomicFile* file) {
        for (const Folder& f : folders_) {
            if (f.first->folderDevice() == file->folderDevice() &&
                f.first->folderInode() == file->folderInode()) {
                return;
            }
        }
        folders_.push_back({file});
    }

    const std::vector<Folder>& folders() const { return folders_; }

    // Takes each lock in turn. A lock held elsewhere is tried again every
    // millisecond, with whileWaiting run in between, rather than waited for in
    // the kernel: a rival holds it for two renames, and whoever holds it
    // longer must not keep a signal from stopping this process.
    void lock(const std::function<void()>& whileWaiting) {
        std::sort(folders_.begin(), folders_.end(), [](const Folder& a, const Folder& b) {
            return a.first->folderDevice() != b.first->folderDevice()
                       ? a.first->folderDevice() < b.first->folderDevice()
                       : a.first->folderInode() < b.first->folderInode();
        });
        for (Folder& f : folders_) {
            for (;;) {
                if (calls().flock(f.first->folder(), LOCK_EX | LOCK_NB) == 0) {
                    f.locked = true;
                    break;
                }
                if (errno == EINTR) continue;
                if (lockRefused(errno)) break;
                if (errno != EWOULDBLOCK) {
                    throw PlatformError(f.first->path(),
                                        QStringLiteral("cannot lock its folder: ") +
                                            PlatformError::systemReason(errno));
                }
                if (whileWaiting) whileWaiting();
                // A signal that cuts the pause short only brings the next try sooner.
                const timespec pause{0, 1000 * 1000};
                nanosleep(&pause, nullptr);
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
class OldTargets {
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

}  // namespace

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
                           const std::function<void()>& beforeRenames) {
    for (AtomicFile* file : files) file->prepare();
    FolderLocks locks;
    for (AtomicFile* file : files) locks.add(file);
    // One rename is atomic by itself; only several need the others kept out.
    if (files.size() > 1) locks.lock(beforeRenames);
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
        // Nothing but the renames from here until the last is done: a process
        // killed meanwhile leaves the fewest files of the new set in place.
        for (; renamed < all.size(); ++renamed) {
            error = all[renamed]->renameOntoTarget();
            if (error != 0) break;
        }
    }
    const QString unlocked = locks.unlock();
    if (renamed < all.size()) {
        QString reason = PlatformError::systemReason(error);
        if (renamed > 0) {
            reason += QStringLiteral("; %1 is in place already").arg(ShownName::of(all[0]->path()));
        }
        if (!unlocked.isEmpty()) reason += QStringLiteral("; ") + unlocked;
        all[renamed]->fail(reason);
    }

    // The renames last only once their folders are on disk.
    for (const FolderLocks::Folder& f : locks.folders()) f.first->syncFolder();
    if (!unlocked.isEmpty()) throw PlatformError(QString(), unlocked);
}
