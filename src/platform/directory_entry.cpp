// SPDX-License-Identifier: MIT
#include "platform/directory_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/file_access.h"

// What is the same on every platform: paths split as Qt gives them (with '/'
// between their parts), and entries compared by what the system tells of them.
// Following links and listing folders are the implementation's.

namespace {

bool sameInode(const EntryStatus& a, const EntryStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

}  // namespace

QByteArray DirectoryEntry::folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray DirectoryEntry::nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

DirectoryEntry::DirectoryEntry(const QString& path) {
    const QByteArray resolved = followFinalLinks(QFile::encodeName(path));
    folder_ = folderOf(resolved);
    name_ = nameOf(resolved);
    folderFound_ = FileAccess::status(folder_, FileAccess::Links::Follow, folderStat_) == 0 &&
                   folderStat_.isFolder();
    exists_ = folderFound_ &&
              FileAccess::status(resolved, FileAccess::Links::NoFollow, entryStat_) == 0 &&
              !entryStat_.isLink();
    absolute_ = QDir::cleanPath(QFileInfo(QFile::decodeName(resolved)).absoluteFilePath());
}

bool DirectoryEntry::sameAs(const DirectoryEntry& other) const {
    if (!folderFound_ || !other.folderFound_) return absolute_ == other.absolute_;
    if (!sameInode(folderStat_, other.folderStat_)) return false;
    if (name_ == other.name_) return true;
    // Two spellings that reach one file are one entry when the file has no
    // other link, or when either spelling is no entry of the folder at all
    // (the file system found it by folding the name); only hard links keep
    // two entries of their own for one file.
    // Inode number 0 names no file (FUSE file systems that have none give it).
    if (!exists_ || !other.exists_ || entryStat_.inode == 0 ||
        !sameInode(entryStat_, other.entryStat_)) {
        return false;
    }
    if (entryStat_.links <= 1) return true;
    bool mine = false;
    bool theirs = false;
    forEachIn(folder_, [&](int, const Listed& entry) {
        mine = mine || name_ == entry.name;
        theirs = theirs || other.name_ == entry.name;
        return !(mine && theirs);
    });
    return !(mine && theirs);
}

bool DirectoryEntry::isIn(const EntryStatus& folder) const {
    return folderFound_ && sameInode(folderStat_, folder);
}
