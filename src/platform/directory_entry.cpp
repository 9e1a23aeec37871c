// SPDX-License-Identifier: MIT
#include "platform/directory_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_calls.h"
#include "platform/platform_error.h"

namespace {

// The kernel's own limit on the links it follows in one lookup.
constexpr int maxLinks = 40;

// Inode numbers are unique only within one device, so both fields must match.
bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

QByteArray DirectoryEntry::followFinalLinks(const QByteArray& path) {
    QByteArray current = path;
    // Each pass replaces current with what it links to. When the hops run out, current may still
    // be a link; the constructor then sees that through lstat and leaves exists_ false.
    for (int hop = 0; hop < maxLinks; ++hop) {
        char target[PATH_MAX];
        const ssize_t n = readlink(current.constData(), target, sizeof target);
        // Not a link, or nothing there: this is the entry. Any other failure
        // is the save's to report, when it opens the folder or the file.
        if (n < 0 || n == ssize_t(sizeof target)) break;
        // readlink writes no terminating zero, so the length has to come from n.
        const QByteArray next(target, qsizetype(n));
        const QByteArray folder = folderOf(current);
        // A relative target counts from the link's own folder: for a/b/link leading to ../x the
        // next path is a/b/../x. The dots stay in, since b may itself be a link and only the
        // system resolves that correctly.
        current = next.startsWith('/') || folder == "." ? next : folder + '/' + next;
    }
    return current;
}

void DirectoryEntry::forEachIn(
    const QByteArray& folder, const std::function<bool(int folderFd, const dirent& entry)>& visit) {
    const auto failure = [&folder](int error) {
        return PlatformError(QFile::decodeName(folder), PlatformError::systemReason(error));
    };
    DIR* dir = opendir(folder.constData());
    if (!dir) throw failure(errno);
    int readError = 0;
    try {
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared before each read because visit may have left a value in it.
            errno = 0;
            const dirent* entry = FileCalls::current().readdir(dir);
            if (!entry) {
                readError = errno;
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            if (!visit(dirfd(dir), *entry)) break;
        }
    } catch (...) {
        // Opened only to read: its close has nothing to lose.
        closedir(dir);
        throw;
    }
    // The folder is closed before anything is thrown, and an earlier read error takes precedence
    // over one from the close. A visit that stops early leaves readError at 0, so that is no
    // failure.
    if (closedir(dir) != 0 && readError == 0) readError = errno;
    if (readError != 0) throw failure(readError);
}

QList<QByteArray> DirectoryEntry::linksIn(const QByteArray& folder) {
    QList<QByteArray> links;
    forEachIn(folder, [&links](int folderFd, const dirent& entry) {
        bool link = entry.d_type == DT_LNK;
        // Some file systems do not report a type, so the entry itself is examined, without
        // following it. One that cannot be examined is not counted as a link.
        if (entry.d_type == DT_UNKNOWN) {
            struct stat st{};
            link = fstatat(folderFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(st.st_mode);
        }
        if (link) links.push_back(QByteArray(entry.d_name));
        return true;
    });
    return links;
}

QByteArray DirectoryEntry::folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray DirectoryEntry::nameOf(const QByteArray& path) {
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path; a path ending in a
    // slash gives an empty name.
    return path.mid(path.lastIndexOf('/') + 1);
}

DirectoryEntry::DirectoryEntry(const QString& path) {
    const QByteArray resolved = followFinalLinks(QFile::encodeName(path));
    folder_ = folderOf(resolved);
    name_ = nameOf(resolved);
    // stat follows links in the folder part, so different routes to one folder yield the same
    // device and inode.
    folderFound_ = stat(folder_.constData(), &folderStat_) == 0 && S_ISDIR(folderStat_.st_mode);
    exists_ = folderFound_ && lstat(resolved.constData(), &entryStat_) == 0 &&
              !S_ISLNK(entryStat_.st_mode);
    absolute_ = QDir::cleanPath(QFileInfo(QFile::decodeName(resolved)).absoluteFilePath());
}

bool DirectoryEntry::sameAs(const DirectoryEntry& other) const {
    if (!folderFound_ || !other.folderFound_) return absolute_ == other.absolute_;
    if (!sameInode(folderStat_, other.folderStat_)) return false;
    if (name_ == other.name_) return true;
    // The same inode alone is not enough: hard links a.bmp and b.bmp share one but are two
    // entries. A.bmp and a.bmp pass when both lead to the same inode.
    return exists_ && other.exists_ && sameInode(entryStat_, other.entryStat_) &&
           QFile::decodeName(name_).compare(QFile::decodeName(other.name_), Qt::CaseInsensitive) ==
               0;
}

bool DirectoryEntry::isIn(const struct stat& folder) const {
    return folderFound_ && sameInode(folderStat_, folder);
}
