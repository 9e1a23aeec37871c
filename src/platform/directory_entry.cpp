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

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

QByteArray DirectoryEntry::followFinalLinks(const QByteArray& path) {
    QByteArray current = path;
    for (int hop = 0; hop < maxLinks; ++hop) {
        char target[PATH_MAX];
        const ssize_t n = readlink(current.constData(), target, sizeof target);
        // Not a link, or nothing there: this is the entry. Any other failure
        // is the save's to report, when it opens the folder or the file.
        if (n < 0 || n == ssize_t(sizeof target)) break;
        const QByteArray next(target, qsizetype(n));
        const QByteArray folder = folderOf(current);
        current = next.startsWith('/') || folder == "." ? next : folder + '/' + next;
    }
    return current;
}

namespace {

using Visit = std::function<bool(int folderFd, const dirent& entry)>;

// Reads dir from where it stands until visit returns false or the entries
// end, through FileCalls; returns the error that ended the reading, or 0.
int readEntries(DIR* dir, const Visit& visit) {
    for (;;) {
        errno = 0;
        const dirent* entry = FileCalls::current().readdir(dir);
        if (!entry) return errno;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!visit(dirfd(dir), *entry)) return 0;
    }
}

PlatformError failure(const QString& shown, int error) {
    return PlatformError(shown, PlatformError::systemReason(error));
}

// Opens the folder at path relative to at, reads it and closes it.
void openAndRead(int at, const char* path, const QString& shown, const Visit& visit) {
    const int fd = FileCalls::current().openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) throw failure(shown, errno);
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        // Opened only to read: its close has nothing to lose.
        ::close(fd);
        throw failure(shown, error);
    }
    int readError = 0;
    try {
        readError = readEntries(dir, visit);
    } catch (...) {
        closedir(dir);
        throw;
    }
    if (closedir(dir) != 0 && readError == 0) readError = errno;
    if (readError != 0) throw failure(shown, readError);
}

}  // namespace

void DirectoryEntry::forEachIn(const QByteArray& folder, const Visit& visit) {
    openAndRead(AT_FDCWD, folder.constData(), QFile::decodeName(folder), visit);
}

void DirectoryEntry::forEachIn(DIR* folder, const QString& shown, const Visit& visit) {
    rewinddir(folder);
    if (const int error = readEntries(folder, visit)) throw failure(shown, error);
}

QList<QByteArray> DirectoryEntry::linksIn(int folderFd, const QString& shown) {
    QList<QByteArray> links;
    openAndRead(folderFd, ".", shown, [&links](int opened, const dirent& entry) {
        bool link = entry.d_type == DT_LNK;
        if (entry.d_type == DT_UNKNOWN) {
            struct stat st{};
            link =
                fstatat(opened, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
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
    return path.mid(path.lastIndexOf('/') + 1);
}

DirectoryEntry::DirectoryEntry(const QString& path) {
    const QByteArray resolved = followFinalLinks(QFile::encodeName(path));
    folder_ = folderOf(resolved);
    name_ = nameOf(resolved);
    folderFound_ = stat(folder_.constData(), &folderStat_) == 0 && S_ISDIR(folderStat_.st_mode);
    exists_ = folderFound_ && lstat(resolved.constData(), &entryStat_) == 0 &&
              !S_ISLNK(entryStat_.st_mode);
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
    if (!exists_ || !other.exists_ || entryStat_.st_ino == 0 ||
        !sameInode(entryStat_, other.entryStat_)) {
        return false;
    }
    if (entryStat_.st_nlink <= 1) return true;
    bool mine = false;
    bool theirs = false;
    forEachIn(folder_, [&](int, const dirent& entry) {
        mine = mine || name_ == entry.d_name;
        theirs = theirs || other.name_ == entry.d_name;
        return !(mine && theirs);
    });
    return !(mine && theirs);
}

bool DirectoryEntry::isIn(const struct stat& folder) const {
    return folderFound_ && sameInode(folderStat_, folder);
}
