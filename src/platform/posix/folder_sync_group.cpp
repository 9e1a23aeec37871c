// SPDX-License-Identifier: MIT
#include "platform/folder_sync_group.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <QFile>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"

FolderSyncGroup* FolderSyncGroup::open_ = nullptr;

FolderSyncGroup::FolderSyncGroup(const QString& path) {
    const FileCalls& calls = FileCalls::current();
    fd_ = calls.openat(AT_FDCWD, QFile::encodeName(path).constData(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd_ < 0) throw PlatformError(path, PlatformError::systemReason(errno));
    struct stat st{};
    if (calls.fstat(fd_, &st) != 0) {
        const int error = errno;
        FileAccess::closeReadOnly(fd_);
        throw PlatformError(path, PlatformError::systemReason(error));
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    open_ = this;
}

FolderSyncGroup::~FolderSyncGroup() {
    join();
    if (open_ == this) open_ = nullptr;
    // Nothing was written through it; its syncs reported on the folder.
    FileAccess::closeReadOnly(fd_);
}

bool FolderSyncGroup::takesSyncOf(const AtomicFile& file) {
    // The same folder as the commit's descriptor sees it, the way a commit
    // tells its folders apart.
    if (!open_ || file.folderDevice() != open_->device_ || file.folderInode() != open_->inode_)
        return false;
    open_->deferred_ = true;
    return true;
}

bool FolderSyncGroup::takeDeferred() {
    const bool deferred = deferred_;
    deferred_ = false;
    return deferred;
}

void FolderSyncGroup::startSync() {
    join();
    syncError_ = 0;
    synced_ = false;
    const FileCalls& calls = FileCalls::current();
    // The thread inherits the mask: every signal stays the caller's.
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    const bool masked = calls.pthreadSigmask(SIG_BLOCK, &all, &before) == 0;
    try {
        if (!masked) throw std::system_error(errno, std::generic_category());
        // The call itself, not the table: a table put in use for a while may
        // be gone before the sync is.
        syncing_ = std::thread([this, fsync = calls.fsync] {
            if (fsync(fd_) != 0) syncError_ = errno;
            synced_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the sync is made here, and has finished on return.
        if (calls.fsync(fd_) != 0) syncError_ = errno;
        synced_ = true;
    }
    if (masked && calls.pthreadSigmask(SIG_SETMASK, &before, nullptr) != 0) {
        throw PlatformError({}, QStringLiteral("cannot restore the signal mask: ") +
                                    PlatformError::systemReason(errno));
    }
}

bool FolderSyncGroup::syncFinished(bool wait) {
    if (!wait && !synced_.load(std::memory_order_acquire)) return false;
    join();
    if (const int error = std::exchange(syncError_, 0); error != 0)
        throw PlatformError({}, PlatformError::systemReason(error));
    return true;
}

void FolderSyncGroup::join() noexcept {
    if (syncing_.joinable()) syncing_.join();
}
