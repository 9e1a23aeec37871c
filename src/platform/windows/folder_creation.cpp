// SPDX-License-Identifier: MIT
#include "platform/folder_creation.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/windows/win_system.h"

// A folder's entries cannot be flushed on Windows (FlushFileBuffers takes no
// folder); NTFS journals a folder's creation before CreateDirectoryW returns.
void FolderCreation::createFolders(const QString& path) {
    QByteArray folder = QFile::encodeName(path);
    while (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\'))) folder.chop(1);
    folder.replace('\\', '/');
    std::vector<QByteArray> missing;
    // Climbs from the wanted folder to the nearest one that exists, noting the missing ones
    // deepest first. With only C:/a there, C:/a/b/c notes C:/a/b/c, then C:/a/b.
    for (;;) {
        EntryStatus status;
        const int error = FileAccess::status(folder, FileAccess::Links::Follow, status);
        if (error == 0) {
            if (!status.isFolder()) throw PlatformError(path, PlatformError::systemReason(ENOTDIR));
            break;
        }
        // ENOTDIR climbs on too: a file stands somewhere above, and the climb ends at it with the
        // throw above, before any folder is made.
        if (error != ENOENT && error != ENOTDIR) {
            throw PlatformError(path, PlatformError::systemReason(error));
        }
        missing.push_back(folder);
        const QByteArray parent = DirectoryEntry::folderOf(folder);
        // Without a stop at a path that is its own parent the loop would never end. The parent of
        // a name ".." cannot be told by cutting the path, and a bare drive is nothing to create.
        if (parent == folder || DirectoryEntry::nameOf(folder) == ".." || parent.endsWith(':')) {
            break;
        }
        folder = parent;
    }
    // Backwards, so that each parent is there before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (win::calls().createDirectory(win::systemPath(*it).c_str(), nullptr)) continue;
        // Kept at once, as the status call below may overwrite the thread's last error.
        const DWORD error = GetLastError();
        EntryStatus status;
        // Made meanwhile by someone else: as good.
        if (error != ERROR_ALREADY_EXISTS ||
            FileAccess::status(*it, FileAccess::Links::Follow, status) != 0 || !status.isFolder()) {
            throw PlatformError(path, PlatformError::systemReason(win::errnoOf(error)));
        }
    }
}
