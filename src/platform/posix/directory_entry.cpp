// SPDX-License-Identifier: MIT
#include "platform/directory_entry.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_access.h"
#include "platform/held_folder.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/folder_stream.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

DirectoryEntry::Listed::Kind kindOf(unsigned char type) {
    using Kind = DirectoryEntry::Listed::Kind;
    switch (type) {
        case DT_REG:
            return Kind::Regular;
        case DT_DIR:
            return Kind::Folder;
        case DT_LNK:
            return Kind::Link;
        case DT_UNKNOWN:
            return Kind::Unknown;
        default:
            return Kind::Other;
    }
}

}  // namespace

QByteArray DirectoryEntry::followFinalLinks(const QByteArray& path) {
    QByteArray current = path;
    for (int hop = 0; hop < maxLinks; ++hop) {
        char target[PATH_MAX];
        const ssize_t n = calls().readlinkat(AT_FDCWD, current.constData(), target, sizeof target);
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

using RawVisit = std::function<bool(int folderFd, const dirent& entry)>;

// Reads dir from where it stands until visit returns false or the entries
// end, through FileCalls; returns the error that ended the reading, or 0.
int readEntries(DIR* dir, const RawVisit& visit) {
    for (;;) {
        errno = 0;
        const dirent* entry = calls().readdir(dir);
        if (!entry) return errno;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!visit(dirfd(dir), *entry)) return 0;
    }
}

RawVisit raw(const DirectoryEntry::Visit& visit) {
    return [&visit](int folderFd, const dirent& entry) {
        return visit(folderFd, DirectoryEntry::Listed{entry.d_name, kindOf(entry.d_type)});
    };
}

PlatformError failure(const QString& shown, int error) {
    return PlatformError(shown, PlatformError::systemReason(error));
}

// Opens the folder at path relative to at, reads it and closes it.
void openAndRead(int at, const char* path, const QString& shown, const RawVisit& visit) {
    const int fd = calls().openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) throw failure(shown, errno);
    DIR* dir = calls().fdopendir(fd);
    if (!dir) {
        const int error = errno;
        FileAccess::closeReadOnly(fd);
        throw failure(shown, error);
    }
    int readError = 0;
    try {
        readError = readEntries(dir, visit);
    } catch (...) {
        calls().closedir(dir);
        throw;
    }
    if (calls().closedir(dir) != 0 && readError == 0) readError = errno;
    if (readError != 0) throw failure(shown, readError);
}

}  // namespace

void DirectoryEntry::forEachIn(const QByteArray& folder, const Visit& visit) {
    openAndRead(AT_FDCWD, folder.constData(), QFile::decodeName(folder), raw(visit));
}

void DirectoryEntry::forEachIn(const HeldFolder& folder, const QString& shown, const Visit& visit) {
    DIR* dir = folder.stream()->dir;
    calls().rewinddir(dir);
    if (const int error = readEntries(dir, raw(visit))) throw failure(shown, error);
}
