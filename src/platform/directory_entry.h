// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <dirent.h>
#include <sys/stat.h>

#include <functional>

// The directory entry a path names: the folder that holds it and its name
// there, once a final symbolic link has been followed (dangling or not, as a
// save follows it). Two paths name one entry when they reach one folder, known
// by its device and inode whatever links or bind mounts lead there, and one
// name in it; the entry need not exist.
class DirectoryEntry {
public:
    explicit DirectoryEntry(const QString& path);

    // The folder's path and the entry's name, as the system has them.
    const QByteArray& folder() const { return folder_; }
    const QByteArray& name() const { return name_; }

    // Whether both name one entry. On a file system that ignores letter case
    // two names that differ only in case are one entry: that counts when both
    // exist as the same file. Where a folder is missing, the cleaned absolute
    // paths are compared instead.
    bool sameAs(const DirectoryEntry& other) const;
    // Whether the entry lies directly in the folder that st describes.
    bool isIn(const struct stat& folder) const;

    // path with its final symbolic links followed, at most as many as the
    // kernel follows; relative targets are taken from the link's folder.
    static QByteArray followFinalLinks(const QByteArray& path);
    // Calls visit with each entry of folder but . and .. (the folder's own
    // descriptor, for calls relative to it, and the entry) until it returns
    // false. Throws PlatformError (folder, the system's reason) when the folder
    // cannot be opened, read to the end or closed. Its entries are read through
    // FileCalls.
    static void forEachIn(const QByteArray& folder,
                          const std::function<bool(int folderFd, const dirent& entry)>& visit);
    // The names of folder's entries that are symbolic links. Throws
    // PlatformError when the folder cannot be read.
    static QList<QByteArray> linksIn(const QByteArray& folder);
    // The folder part of a path ("." when it has none) and the name after it.
    static QByteArray folderOf(const QByteArray& path);
    static QByteArray nameOf(const QByteArray& path);

private:
    QByteArray folder_;
    QByteArray name_;
    QString absolute_;
    bool folderFound_ = false;  // the folder exists: the entry is compared by identity
    bool exists_ = false;       // as something other than a symbolic link
    struct stat folderStat_{};
    struct stat entryStat_{};
};
