// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include "platform/entry_status.h"

class HeldFolder;

// The directory entry a path names: the folder that holds it and its name
// there, once a final symbolic link has been followed (dangling or not, as a
// save follows it). Two paths name one entry when they reach one folder, known
// by its device and inode whatever links or bind mounts lead there, and one
// name in it; the entry need not exist.
class DirectoryEntry {
public:
    // One entry of a folder as its listing gives it: the name, and what the
    // listing says it is. Some file systems do not say (Unknown): the caller
    // then looks the entry up.
    struct Listed {
        enum class Kind { Regular, Folder, Link, Other, Unknown };
        const char* name;  // valid while the visit runs
        Kind kind;
    };
    // Called with the folder's descriptor, for calls relative to it, and the
    // entry; returns false to stop the listing.
    using Visit = std::function<bool(int folderFd, const Listed& entry)>;

    explicit DirectoryEntry(const QString& path);

    // The folder's path and the entry's name, as the system has them.
    const QByteArray& folder() const { return folder_; }
    const QByteArray& name() const { return name_; }

    // Whether both name one entry. Names spelled differently are one entry
    // where the file system finds one file by both (it ignores letter case, or
    // folds names otherwise) and that file has no second entry of its own
    // under either spelling, as a hard link would be. Throws PlatformError
    // when the folder must be read to tell and cannot be. Where a folder is
    // missing, the cleaned absolute paths are compared instead.
    bool sameAs(const DirectoryEntry& other) const;
    // Whether the entry exists as something other than a symbolic link.
    bool exists() const { return exists_; }
    // Whether the entry lies directly in the folder that status describes.
    bool isIn(const EntryStatus& folder) const;

    // path with its final symbolic links followed, at most as many as the
    // kernel follows (maxLinks); relative targets are taken from the link's folder.
    static QByteArray followFinalLinks(const QByteArray& path);
    // Calls visit with each entry of folder but . and .. until it returns
    // false. Throws PlatformError (folder, the system's reason) when the folder
    // cannot be opened, read to the end or closed.
    static void forEachIn(const QByteArray& folder, const Visit& visit);
    // The same for a folder held open, read from its start and left open:
    // that folder, whatever has become of its path since; shown names it in
    // errors.
    static void forEachIn(const HeldFolder& folder, const QString& shown, const Visit& visit);
    // The names of the entries that are symbolic links in the folder folderFd
    // holds open (shown in errors), opened afresh through it. Throws
    // PlatformError when it cannot be read.
    static QList<QByteArray> linksIn(int folderFd, const QString& shown);
    // The folder part of a path ("." when it has none) and the name after it.
    static QByteArray folderOf(const QByteArray& path);
    static QByteArray nameOf(const QByteArray& path);

    // The kernel's own limit on the links it follows in one lookup, which
    // every walk of links here keeps to.
    static constexpr int maxLinks = 40;

    // TEMPORARY, for src/output until its rewrite lands (the lead removes
    // these two, and platform/output_bridge.h, at the merge): the old face,
    // in the system's own records.
    bool isIn(const struct stat& folder) const;
    static void forEachIn(
        const QByteArray& folder,
        const std::function<bool(int folderFd, const struct dirent& entry)>& visit);

private:
    QByteArray folder_;
    QByteArray name_;
    QString absolute_;
    bool folderFound_ = false;  // the folder exists: the entry is compared by identity
    bool exists_ = false;       // as something other than a symbolic link
    EntryStatus folderStat_;
    EntryStatus entryStat_;
};

// TEMPORARY (see above): what src/output's files took from this header.
#include "platform/output_bridge.h"
