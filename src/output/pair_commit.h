// SPDX-License-Identifier: MIT
#pragma once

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
    // none is taken), the signals that Interruption knows are held,
    // beforeRenames runs, then the renames follow back to back, the locks are
    // let go and each folder is synced. beforeRenames also runs while a lock
    // is awaited. An exception from it leaves every target as it was. Only a
    // rename that fails after another has succeeded leaves the files before it
    // in place.
    static void commitAll(std::initializer_list<AtomicFile*> files,
                          const std::function<void()>& beforeRenames = {});
};
