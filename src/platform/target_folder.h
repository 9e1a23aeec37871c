// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// The folder a save writes into and the name it writes there, reached one
// entry at a time through open descriptors, as the kernel reaches a path, so
// that what was judged is what the rename uses.
//
// Symbolic links are followed wherever they are met, in the folders of the
// path and at its end, but only where the kernel would follow them for this
// user with fs.protected_symlinks on, whatever the setting is: not a link in a
// sticky folder that others may write to (/tmp, a drop folder) that belongs
// to neither this user nor the folder's owner. Such a link could make a save
// replace any file the user may write. A link in /proc that leads to no named
// file (a deleted file's descriptor, a pipe) is not followed either: its text
// names nothing that could be replaced.
//
// A missing final name is no error: the save creates it.
class TargetFolder {
public:
    // Throws PlatformError naming path, with why it cannot be written there: a
    // missing folder, a part of the path that is no folder, a link refused as
    // above, too many links.
    explicit TargetFolder(const QString& path);
    // The same for path's final name alone, walked from the folder held open
    // at folder (its descriptor, which stays the caller's; -1: the whole path, as above): whatever
    // has become of path's folder part since it was opened, the name is reached in that folder.
    // path names it in errors.
    TargetFolder(const QString& path, int folder);
    ~TargetFolder();
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    // The folder, open to read (for its sync), or, where this user may write
    // to it and search it but not read it (a drop folder, mode 0733), only to
    // reach its entries; the caller may take it over with release().
    int fd() const { return fd_; }
    // Whether fd() is open to read: else the folder can be neither listed nor
    // synced.
    bool readable() const { return readable_; }
    int release();
    // The final entry's name in that folder, links followed; "." or ".." when
    // the path names a folder.
    const QByteArray& name() const { return name_; }
    // The folder's path as the walk reached it, for messages.
    const QByteArray& folderPath() const { return folderPath_; }

private:
    void walk(const QString& path, int folder);

    int fd_ = -1;
    bool readable_ = true;
    QByteArray name_;
    QByteArray folderPath_;
};
