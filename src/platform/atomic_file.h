// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <initializer_list>

// One file written whole or not at all, and durably. The bytes go to a new file
// beside the target; prepare() syncs it to disk, closes it and gives it a
// temporary name there (the target's name, a dot and six characters), and
// commit() renames it over the target and syncs the folder, so that the rename
// lasts too. Until the rename, and whenever a step fails, the target stays
// exactly as it was and the new file is removed. Every step throws
// PlatformError naming the target, with the system's reason.
//
// A target that is a symbolic link is not replaced: the file it leads to is
// (created, when the link dangles), and the link stays.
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
    // Makes the file whole on disk under its temporary name.
    void prepare();
    // Puts the file in place of the target (preparing it first if need be).
    void commit();

    // Writes bytes to path in one go.
    static void save(const QString& path, const QByteArray& bytes);

    // Prepares several files, their data written out together.
    static void prepareAll(std::initializer_list<AtomicFile*> files);
    // Puts several files in place as one step, for other processes that do the
    // same: the targets' folders are locked (each folder once, in the order of
    // device and inode, so that two such commits never wait on each other;
    // where a file system refuses the lock, none is taken), the signals that
    // Interruption knows are held, beforeRenames runs, then the renames follow
    // back to back, the locks are let go and each folder is synced.
    // beforeRenames also runs while a lock is awaited. An exception from it
    // leaves every target as it was. Only a rename that fails after another
    // has succeeded leaves the files before it in place.
    static void commitAll(std::initializer_list<AtomicFile*> files,
                          const std::function<void()>& beforeRenames = {});

private:
    class OldTargets;
    enum class Step { Writing, Prepared, Committed };

    [[noreturn]] void fail(const QString& reason);
    // Removes the new file; returns what could not be undone, for a reason.
    QString discard() noexcept;
    void openNamedFile(mode_t mode);
    void linkUnnamedFile();

    QString path_;     // as given, for errors
    QByteArray name_;  // the target's name in its folder, links followed
    int folder_ = -1;  // the target's folder, open for the renames and its sync
    dev_t folderDevice_ = 0;
    ino_t folderInode_ = 0;
    int fd_ = -1;           // the new file, until it is closed
    bool unnamed_ = false;  // opened without a name (O_TMPFILE), linked on prepare
    QByteArray temporary_;  // the new file's name beside the target, while it has one
    Step step_ = Step::Writing;
};
