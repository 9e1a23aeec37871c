// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// One file written whole or not at all, and durably. The bytes go to a new file
// beside the target; prepare() syncs it to disk, closes it and gives it a
// temporary name there (the target's name, a dot and six characters), and
// commit() renames it over the target and syncs the folder, so that the rename
// lasts too. Until the rename, and whenever a step fails, the target stays
// exactly as it was and the new file is removed. Every step throws
// PlatformError naming the target, with the system's reason.
//
// A target that is a symbolic link is not replaced: the file it leads to is
// (created, when the link dangles), and the link stays. Links are followed
// only where TargetFolder lets them be: never another user's planted in a
// shared folder.
//
// Several files put in place as one step (PairCommit) go through the same
// steps: prepare(), renameOntoTarget() back to back, syncFolder() once per folder.
class AtomicFile {
public:
    // Refuses at once a target that could not be replaced: a folder, anything
    // but a regular file, a file that may not be written, a folder that is
    // missing or is none, a name too long to take a temporary name beside it.
    explicit AtomicFile(const QString& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes all the bytes; a short write is an error.
    void write(const QByteArray& bytes);
    // Starts writing the bytes out without waiting for them, so that several
    // files' data goes out at once; does nothing once the file is prepared.
    void startWriteback();
    // Makes the file whole on disk under its temporary name.
    void prepare();
    // Puts the file in place of the target (preparing it first if need be)
    // and syncs the folder. Takes no lock: one rename is atomic by itself.
    void commit();

    // Writes bytes to path in one go.
    static void save(const QString& path, const QByteArray& bytes);

    // Renames the prepared file over the target through the folder's
    // descriptor, and does nothing else, so that several renames can run back
    // to back: no sync, no exception. Returns 0, or the system's error, which
    // leaves the new file to fail().
    int renameOntoTarget() noexcept;
    // Makes a rename in the target's folder last; the error says the file is
    // in place.
    void syncFolder();
    // Removes the new file and throws PlatformError naming the target, with
    // the reason and whatever could not be undone.
    [[noreturn]] void fail(const QString& reason);

    // The path as given, as errors name it.
    const QString& path() const { return path_; }
    // The target's name in its folder, links followed.
    const QByteArray& targetName() const { return name_; }
    // The target's folder: a descriptor open while the file lives, and the
    // folder's identity.
    int folder() const { return folder_; }
    dev_t folderDevice() const { return folderDevice_; }
    ino_t folderInode() const { return folderInode_; }

private:
    enum class Step { Writing, Prepared, Committed };

    // Removes the new file; returns what could not be undone, for a reason.
    QString discard() noexcept;
    void openNamedFile(mode_t mode);
    void linkUnnamedFile();

    QString path_;
    QByteArray name_;
    int folder_ = -1;  // open for the renames and the folder's sync
    dev_t folderDevice_ = 0;
    ino_t folderInode_ = 0;
    int fd_ = -1;           // the new file, until it is closed
    bool unnamed_ = false;  // opened without a name (O_TMPFILE), linked on prepare
    QByteArray temporary_;  // the new file's name beside the target, while it has one
    Step step_ = Step::Writing;
};
