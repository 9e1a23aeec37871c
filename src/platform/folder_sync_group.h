// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <atomic>
#include <thread>

class AtomicFile;

// One folder that the processes of a batch commit into, synced once for the
// renames of several commits (a group commit). While a group is open in a
// process, and in the processes forked from it, PairCommit::commitAll leaves
// the sync of this folder to the group: the commit's renames are done, and
// they last once a sync the group started after them has finished. Every
// other folder is synced by its commit as before.
class FolderSyncGroup {
public:
    // Opens path, the folder; throws PlatformError when it cannot. At most one
    // group is open in a process at a time.
    explicit FolderSyncGroup(const QString& path);
    // Waits for a sync under way.
    ~FolderSyncGroup();
    FolderSyncGroup(const FolderSyncGroup&) = delete;
    FolderSyncGroup& operator=(const FolderSyncGroup&) = delete;

    // Whether the open group takes the sync of file's folder; notes that it did.
    static bool takesSyncOf(const AtomicFile& file);
    // Whether a sync was taken since the last call, and forgets it.
    bool takeDeferred();

    // Starts a sync of the folder beside the caller's work, none being under
    // way: every rename done in it before the call lasts once the sync has
    // finished. The sync runs on a thread of its own with every signal
    // blocked, and makes no call but the sync; forked processes do not wait
    // for it.
    void startSync();
    // Whether the sync started last has finished (true when none was
    // started); with wait, waits for it first. Throws PlatformError with the
    // system's reason when it failed.
    bool syncFinished(bool wait);

private:
    void join() noexcept;

    int fd_ = -1;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
    bool deferred_ = false;
    std::thread syncing_;
    std::atomic<bool> synced_ = true;
    int syncError_ = 0;  // of the sync that finished last, or 0
    static FolderSyncGroup* open_;
};
