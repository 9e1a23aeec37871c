// SPDX-License-Identifier: MIT
#include "platform/folder_creation.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/shown_name.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

// Makes a folder's entries last; throws naming path.
void syncFolder(const QString& path, const QByteArray& folder) {
    const int fd =
        calls().openat(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) throw PlatformError(path, PlatformError::systemReason(errno));
    const int synced = calls().fsync(fd);
    const int error = errno;
    FileAccess::closeReadOnly(fd);
    if (synced != 0) {
        throw PlatformError(path, ShownName::ofBytes(folder) +
                                      QStringLiteral(" could not be synced: ") +
                                      PlatformError::systemReason(error));
    }
}

}  // namespace

void FolderCreation::createFolders(const QString& path) {
    QByteArray folder = QFile::encodeName(path);
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    // The missing folders, deepest first.
    std::vector<QByteArray> missing;
    for (;;) {
        struct stat st{};
        if (calls().fstatat(AT_FDCWD, folder.constData(), &st, 0) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw PlatformError(path, PlatformError::systemReason(ENOTDIR));
            break;
        }
        // ENOTDIR: a part further up is no folder, which the walk comes to.
        if (errno != ENOENT && errno != ENOTDIR) {
            throw PlatformError(path, PlatformError::systemReason(errno));
        }
        missing.push_back(folder);
        const QByteArray parent = DirectoryEntry::folderOf(folder);
        if (parent == folder || DirectoryEntry::nameOf(folder) == "..") break;
        folder = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (calls().mkdir(it->constData(), 0777) != 0) {
            const int error = errno;
            struct stat st{};
            // Made meanwhile by someone else: as good, once it lasts.
            if (error != EEXIST || calls().fstatat(AT_FDCWD, it->constData(), &st, 0) != 0 ||
                !S_ISDIR(st.st_mode)) {
                throw PlatformError(path, PlatformError::systemReason(error));
            }
        }
        syncFolder(path, DirectoryEntry::folderOf(*it));
    }
}
