// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/entry_identity.h"
#include "platform/entry_status.h"

class AtomicFile;

// Several files (a pair of sheets) put in place as one step, for other
// processes that do the same: prepared together, then renamed back to back
// under locks on their folders with the stopping signals held.
class PairCommit {
public:
    // The two targets of a commit as a check sees them just before the
    // renames, with their folders locked and the signals held; the first file
    // is prepared.
    class Pair {
    public:
        Pair(AtomicFile& first, AtomicFile& second) : first_(first), second_(second) {}

        // The entries the renames replace, looked up now.
        EntryIdentity first() const;
        EntryIdentity second() const;
        // The paths as given, as errors name them.
        const QString& firstPath() const;
        const QString& secondPath() const;
        // Puts the first new file in place of its target while look runs,
        // then back under its temporary name, so that the folder is as it
        // was; look hears what the new file is and its answer is returned.
        // Throws PlatformError when a rename fails (the new file in place,
        // when the second does), or what look throws once the file is back.
        bool withFirstInPlace(const std::function<bool(const EntryStatus& made)>& look);

    private:
        AtomicFile& first_;
        AtomicFile& second_;
    };

    // Prepares several files, their data written out together: the first
    // sync then commits the file system's journal for all of them.
    static void prepareAll(std::initializer_list<AtomicFile*> files);

    // The lock file of the user's own (mode 0600) that a commit of several
    // files makes in each target's folder, locks and removes once done: only
    // those who may open it (its owner, root) can hold it, so no one who
    // cannot write to the folder can stall a save there. Another user's file
    // of this name refuses the commit before anything is replaced.
    static constexpr const char* lockName = ".tessarine-lock";

    // How long a save waits for a file that another program holds open so
    // that it cannot be replaced: an image viewer on the target, a virus
    // scanner that has just opened the new file (Windows lets a program open
    // a file so; POSIX replaces a file whoever holds it, and never waits).
    // The program's own rule: by default nothing is waited for and the save
    // fails at once, as the window's Save must; the command line, which runs
    // unattended, waits a while, tried again in steps, a notice told after
    // noticeAfter; a stop noted meanwhile ends the wait. A save that gives up
    // fails naming that another program holds the file, nothing replaced.
    struct HeldFileWait {
        int giveUpAfterMs = 0;
        int noticeAfterMs = 0;
    };
    static void waitForHeldFiles(const HeldFileWait& wait);
    static const HeldFileWait& heldFileWait();

    // Puts several files in place as one step: the targets' folders are locked
    // through their lock files (each folder once, in the order of device and
    // inode, so that two such commits never wait on each other; where a file
    // system refuses the lock, none is taken), leftovers of killed saves of the targets are
    // removed, the files are named beside their targets, the signals that Interruption knows are
    // held, beforeRenames runs, then the renames follow back to back, the locks are let go and each
    // folder is synced, in the order of the renames (a folder an open FolderSyncGroup takes is left
    // to it). beforeRenames also runs while a lock is awaited; a lock held elsewhere for a second
    // is told to notice, and after ten seconds the commit fails. An exception from beforeRenames
    // leaves every target as it was, as does one from checkPair, which a commit of two files runs
    // after beforeRenames, just before the renames (to refuse targets that turn out to be one
    // entry). A rename that fails after others have succeeded puts their old targets back (each is
    // kept under a hidden name until the last rename is done); the error says what could not be put
    // back, and where the old file is.
    static void commitAll(std::initializer_list<AtomicFile*> files,
                          const std::function<void()>& beforeRenames = {},
                          const std::function<void(const QString&)>& notice = {},
                          const std::function<void(Pair&)>& checkPair = {});

private:
    // The distinct folders of a commit, and the exclusive locks on them while
    // it lives. Each folder is reached through the first of its files, which
    // errors about the folder name. The locks are the implementation's.
    class FolderLocks {
    public:
        struct Folder {
            AtomicFile* first;
            int lockFile = -1;  // the open lock file
            bool locked = false;
            bool unlockable = false;  // the file system refuses the lock
        };

        static bool sameFolder(const AtomicFile& a, const AtomicFile& b);
        void add(AtomicFile* file);
        // In the order their files were added: the order of the renames.
        const std::vector<Folder>& folders() const { return folders_; }

        // Takes each lock in turn, in the order of device and inode. A lock
        // held elsewhere is tried again every millisecond, with whileWaiting
        // run in between, rather than waited for in the kernel: a rival holds
        // it for two renames, and whoever holds it longer must not keep a
        // signal from stopping this process. After a second notice hears of
        // it; after ten the commit gives up.
        void lock(const std::function<void()>& whileWaiting,
                  const std::function<void(const QString&)>& notice);
        // Removes each lock file, its lock still held, and lets go of it;
        // the first failure, or nothing.
        QString unlock() noexcept;

        // On the way out of a failure the locks go with whatever else is
        // undone; the descriptors' close would let go of them in any case.
        ~FolderLocks() { unlock(); }

    private:
        // The folders in the order of device and inode, the same for every
        // commit, so that two commits never wait on each other.
        std::vector<Folder*> inLockOrder();

        std::vector<Folder> folders_;
    };

    // The old targets of a commit, held open without being read while it
    // lives. A target that cannot be opened so is simply not held; it is then
    // freed by its rename, as it would be anyway.
    class OldTargets {
    public:
        explicit OldTargets(std::initializer_list<AtomicFile*> files);
        ~OldTargets();
        OldTargets(const OldTargets&) = delete;
        OldTargets& operator=(const OldTargets&) = delete;

    private:
        std::vector<int> handles_;
    };
};
