// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <initializer_list>

class AtomicFile;

// Several files (a pair of sheets) put in place as one step, for other
// processes that do the same: prepared together, then renamed back to back
// under locks on their folders with the stopping signals held.
class PairCommit {
public:
    // Prepares several files, their data written out together: the first
    // sync then commits the file system's journal for all of them.
    static void prepareAll(std::initializer_list<AtomicFile*> files);

    // Puts several files in place as one step: the targets' folders are locked
    // (each folder once, in the order of device and inode, so that two such
    // commits never wait on each other; where a file system refuses the lock,
    // none is taken), leftovers of killed saves of the targets are removed,
    // the files are named beside their targets, the signals that Interruption
    // knows are held, beforeRenames runs, then the renames follow back to
    // back, the locks are let go and each folder is synced, in the order of
    // the renames. beforeRenames also runs while a lock is awaited; a lock
    // held elsewhere for a second is told to notice, and after ten seconds
    // the commit fails. An exception from beforeRenames leaves every target
    // as it was, as does a pair whose targets turn out to be one entry
    // (TargetClash). A rename that fails after others have succeeded puts
    // their old targets back (each is kept under a hidden name until the last
    // rename is done); the error says what could not be put back, and where
    // the old file is.
    static void commitAll(std::initializer_list<AtomicFile*> files,
                          const std::function<void()>& beforeRenames = {},
                          const std::function<void(const QString&)>& notice = {});
};
