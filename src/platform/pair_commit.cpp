// SPDX-License-Identifier: MIT
#include "platform/pair_commit.h"

#include <algorithm>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/folder_sync_group.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"

// The order of a commit's steps, the same on every platform. The locks, the
// old targets held open and the look at the first file in place are the
// implementation's.

namespace {

PairCommit::HeldFileWait heldFileRule;

}  // namespace

void PairCommit::waitForHeldFiles(const HeldFileWait& wait) { heldFileRule = wait; }

const PairCommit::HeldFileWait& PairCommit::heldFileWait() { return heldFileRule; }

bool PairCommit::FolderLocks::sameFolder(const AtomicFile& a, const AtomicFile& b) {
    return a.folderDevice() == b.folderDevice() && a.folderInode() == b.folderInode();
}

std::vector<PairCommit::FolderLocks::Folder*> PairCommit::FolderLocks::inLockOrder() {
    std::vector<Folder*> order;
    for (Folder& f : folders_) order.push_back(&f);
    std::sort(order.begin(), order.end(), [](const Folder* a, const Folder* b) {
        return a->first->folderDevice() != b->first->folderDevice()
                   ? a->first->folderDevice() < b->first->folderDevice()
                   : a->first->folderInode() < b->first->folderInode();
    });
    return order;
}

void PairCommit::FolderLocks::add(AtomicFile* file) {
    for (const Folder& f : folders_) {
        if (sameFolder(*f.first, *file)) return;
    }
    folders_.push_back({file});
}

EntryIdentity PairCommit::Pair::first() const { return first_.target(); }

EntryIdentity PairCommit::Pair::second() const { return second_.target(); }

const QString& PairCommit::Pair::firstPath() const { return first_.path(); }

const QString& PairCommit::Pair::secondPath() const { return second_.path(); }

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
    // The renames' waits for a file held elsewhere, if any, are told as the
    // locks' are, for as long as the commit runs.
    struct Told {
        std::initializer_list<AtomicFile*> files;
        ~Told() {
            for (AtomicFile* file : files) file->notice_ = nullptr;
        }
    } const told{files};
    for (AtomicFile* file : files) file->notice_ = notice ? &notice : nullptr;
    for (AtomicFile* file : files) file->prepare();
    FolderLocks locks;
    for (AtomicFile* file : files) locks.add(file);
    // One rename is atomic by itself; only several need the others kept out.
    if (files.size() > 1) {
        locks.lock(beforeRenames, notice);
        // Under the locks no rival of this kind is between its naming and
        // its renames, and every other save holds its new file locked.
        for (const FolderLocks::Folder& f : locks.folders()) {
            // A folder that cannot be read lists no leftovers.
            if (!f.first->folderReadable()) continue;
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
        const QString& refusal = all[renamed]->keepRefusal();
        QString reason = QStringLiteral("cannot be replaced: ") +
                         (refusal.isEmpty() ? PlatformError::systemReason(error) : refusal);
        QString undone;
        for (std::size_t i = renamed; i-- > 0;) undone += all[i]->restoreTarget();
        reason += undone.isEmpty() &&
                          (renamed > 0 || (!refusal.isEmpty() && !all[renamed]->keepsOldTarget()))
                      ? QStringLiteral("; nothing was replaced")
                      : undone;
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
    // One that cannot be read cannot be synced: the sheets are in place, and
    // their names last once the system writes the folder out.
    // A folder a batch syncs for several commits at once is its to sync.
    for (const FolderLocks::Folder& f : locks.folders()) {
        if (FolderSyncGroup::takesSyncOf(*f.first)) continue;
        if (f.first->folderReadable()) {
            f.first->syncFolder();
        } else if (notice) {
            notice(ShownName::of(f.first->path()) +
                   QStringLiteral(": is in place, but its folder's entry could not be synced: "
                                  "the folder may be written to but not read"));
        }
    }
    if (!failures.isEmpty()) throw PlatformError(QString(), failures);
}
