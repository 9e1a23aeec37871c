// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include "platform/entry_identity.h"

// One file written whole or not at all, and durably. The bytes go to a new file
// beside the target, unnamed where the file system allows it (O_TMPFILE), else
// under its temporary name from the start: a dot, the target's name,
// ".tessarine-" and six letters or digits (hidden, and telling what left it).
// prepare() syncs it to disk, its mode included, and closes it; commit() gives
// an unnamed file its temporary name, renames it over the target and syncs the
// folder, so that the rename lasts too. Until the rename, and
// whenever a step fails, the target stays exactly as it was and the new file
// is removed. Every step throws PlatformError naming the target, with the
// system's reason.
//
// The new file stays locked (flock) from its creation until it is gone, so
// that a temporary file of this form that no one holds locked is known to be
// a leftover of a run that was killed (removeLeftovers()).
//
// A target that is a symbolic link is not replaced: the file it leads to is
// (created, when the link dangles), and the link stays. Links are followed
// only where TargetFolder lets them be: never another user's planted in a
// shared folder.
//
// Several files put in place as one step go through the same steps, taken
// one by one by PairCommit: prepare(), giveTemporaryName(),
// renameKeepingTarget() for all but the last and renameOntoTarget() for the
// last back to back, syncFolder() once per folder.
class AtomicFile {
public:
    // Refuses at once a target that could not be replaced: a folder, anything
    // but a regular file, a file that may not be written, another user's file
    // in a sticky folder, a file or folder marked append-only or immutable, a
    // folder that is missing or is none, a name too long to take a temporary
    // name beside it.
    explicit AtomicFile(const QString& path);
    // The same for path's final name in the folder held open at folder
    // (TargetFolder; -1: the whole path, as above): path names the file in
    // errors only.
    AtomicFile(const QString& path, int folder);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes all the bytes; a short write is an error.
    void write(const QByteArray& bytes);
    // Starts writing the bytes out without waiting for them, so that several
    // files' data goes out at once; does nothing once the file is prepared.
    void startWriteback();
    // Makes the file whole on disk.
    void prepare();
    // Puts the file in place of the target (preparing it first if need be),
    // removing the leftovers of killed saves of it (removeLeftovers), and
    // syncs the folder. Takes no lock: one rename is atomic by itself.
    void commit();

    // Writes bytes to path in one go.
    static void save(const QString& path, const QByteArray& bytes);

    // The path as given, as errors name it.
    const QString& path() const { return path_; }
    // The target's name in its folder, links followed.
    const QByteArray& targetName() const { return name_; }
    // The entry the rename replaces, looked up now through the folder held
    // open: its folder's identity and its name there, not the path, which may
    // lead elsewhere by now. Throws PlatformError when it cannot be looked at.
    EntryIdentity target() const;

private:
    friend class PairCommit;
    // Tells whether a commit's folder is the one it syncs.
    friend class FolderSyncGroup;

    // Gives a prepared file its temporary name beside the target, where it
    // has none yet.
    void giveTemporaryName();
    // Renames the prepared file over the target through the folder's
    // descriptor, and does nothing else, so that several renames can run back
    // to back: no sync, no exception. Returns 0, or the system's error, which
    // leaves the new file to fail().
    int renameOntoTarget() noexcept;
    // The same, but the old target stays linked under a hidden name (swapped
    // with the new file where the file system can, else linked first) until
    // dropKept() or restoreTarget(), so that the rename can be undone.
    int renameKeepingTarget() noexcept;
    // Why renameKeepingTarget() failed without trying the rename: the old
    // target could be kept in no way (empty otherwise).
    const QString& keepRefusal() const { return keepRefusal_; }
    // Whether the old target has a hidden name of the commit's (until
    // dropKept() or restoreTarget()).
    bool keepsOldTarget() const { return !kept_.isEmpty(); }
    // Undoes renameKeepingTarget(): the old target back in place, or, where
    // there was none, the new file removed. Returns what could not be undone,
    // for a reason, naming where the old file is.
    QString restoreTarget() noexcept;
    // Removes the old target's hidden name once it is no longer needed;
    // returns the failure, for a reason.
    QString dropKept() noexcept;
    // The names in the target's folder, read to the end; throws PlatformError.
    QList<QByteArray> folderNames() const;
    // Removes the leftovers of earlier saves of this target, killed before
    // they were done: this user's temporary files for it among folderNames
    // that no running save holds locked. Meant to run under the lock on the
    // folder, which is then read once for all the targets in it.
    void removeLeftovers(const QList<QByteArray>& folderNames);
    // Makes a rename in the target's folder last; the error says the file is
    // in place.
    void syncFolder();
    // Whether the target's folder can be read, and so listed and synced.
    bool folderReadable() const { return folderReadable_; }
    // Removes the new file and throws PlatformError naming the target, with
    // the reason and whatever could not be undone.
    [[noreturn]] void fail(const QString& reason);

    // The target's folder as a path, links followed.
    const QByteArray& folderName() const { return folderName_; }
    // The prepared file's name beside the target, until it is renamed.
    const QByteArray& temporary() const { return temporary_; }
    // The target's folder: a descriptor open while the file lives, and the
    // folder's identity.
    int folder() const { return folder_; }
    quint64 folderDevice() const { return folderDevice_; }
    quint64 folderInode() const { return folderInode_; }

    enum class Step { Writing, Prepared, Committed };

    // The old target given a second, hidden name (kept_) by a hard link, or
    // renamed to one; 0 or the system's error (ENOENT: there is none).
    int linkTargetAside() noexcept;
    int moveTargetAside() noexcept;
    // Removes the new file; returns what could not be undone, for a reason.
    QString discard() noexcept;
    void openNamedFile(unsigned mode);
    void holdNewFile();

    QString path_;
    QByteArray folderName_;
    QByteArray name_;
    int folder_ = -1;  // open for the renames and the folder's sync
    bool folderReadable_ = true;
    quint64 folderDevice_ = 0;
    quint64 folderInode_ = 0;
    int fd_ = -1;           // the new file, until it is closed
    int held_ = -1;         // the new file again, locked, until it is gone
    bool unnamed_ = false;  // opened without a name (O_TMPFILE), linked by giveTemporaryName()
    QByteArray temporary_;  // the new file's name beside the target, while it has one
    QByteArray kept_;       // the old target's hidden name, while it has one
    bool created_ = false;  // renameKeepingTarget() found no target to keep
    QString keepRefusal_;
    Step step_ = Step::Writing;
    // Hears of a wait for a file held elsewhere, while PairCommit runs.
    const std::function<void(const QString&)>* notice_ = nullptr;
};
