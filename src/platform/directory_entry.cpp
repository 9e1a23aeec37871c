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

QByteArray DirectoryEntry::folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray DirectoryEntry::nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

DirectoryEntry::DirectoryEntry(const QString& path)
    : DirectoryEntry(followFinalLinks(QFile::encodeName(path)), 0) {}

DirectoryEntry::DirectoryEntry(const QByteArray& resolved, int)
    : folder_(folderOf(resolved)),
      name_(nameOf(resolved)),
      absolute_(QDir::cleanPath(QFileInfo(QFile::decodeName(resolved)).absoluteFilePath())),
      identity_(folder_, name_) {}

bool DirectoryEntry::sameAs(const DirectoryEntry& other) const {
    if (!identity_.folderFound() || !other.identity_.folderFound()) {
        return absolute_ == other.absolute_;
    }
    return identity_.sameAs(other.identity_);
}
