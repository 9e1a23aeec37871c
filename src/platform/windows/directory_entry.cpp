// SPDX-License-Identifier: MIT
#include "platform/directory_entry.h"

#include <QFile>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/held_folder.h"
#include "platform/platform_error.h"
#include "platform/windows/folder_stream.h"
#include "platform/windows/win_system.h"

namespace {

DirectoryEntry::Listed::Kind kindOf(DWORD attributes, DWORD tag) {
    using Kind = DirectoryEntry::Listed::Kind;
    if (win::isLink(attributes, tag)) return Kind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
    // Other reparse points (a cloud file's placeholder, say) are looked up.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::Unknown;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::Other;
    return Kind::Regular;
}

PlatformError failure(const QString& shown, int error) {
    return PlatformError(shown, PlatformError::systemReason(error));
}

int read(int fd, const DirectoryEntry::Visit& visit) {
    return win::listFolder(
        win::handleOf(fd), [&](const QByteArray& name, DWORD attributes, DWORD tag) {
            return visit(fd, DirectoryEntry::Listed{name.constData(), kindOf(attributes, tag)});
        });
}

}  // namespace

QByteArray DirectoryEntry::followFinalLinks(const QByteArray& path) {
    const std::wstring system = win::systemPath(path);
    EntryStatus status;
    if (win::statusOfPath(system, false, status) != 0 || !status.isLink()) return path;
    // The system follows the whole chain at once (and stops a loop); a link
    // that leads nowhere stays as it is, for the save to report or create.
    const HANDLE handle = win::openToLook(system, true);
    if (handle == INVALID_HANDLE_VALUE) return path;
    const int fd = win::descriptorOf(handle);
    if (fd < 0) return path;
    int error = 0;
    const std::wstring target = win::folderPath(fd, &error);
    FileAccess::closeReadOnly(fd);
    return target.empty() ? path : win::facePath(target);
}

void DirectoryEntry::forEachIn(const QByteArray& folder, const Visit& visit) {
    const QString shown = QFile::decodeName(folder);
    const HANDLE handle = win::openFolder(win::systemPath(folder));
    if (handle == INVALID_HANDLE_VALUE) throw failure(shown, win::lastErrno());
    // Opened with backup semantics, a file opens too: it is no folder to list.
    EntryStatus status;
    if (const int looked = win::statusOfHandle(handle, status); looked != 0 || !status.isFolder()) {
        win::calls().closeHandle(handle);
        throw failure(shown, looked != 0 ? looked : ENOTDIR);
    }
    const int fd = win::descriptorOf(handle);
    if (fd < 0) throw failure(shown, errno);
    int error = 0;
    try {
        error = read(fd, visit);
    } catch (...) {
        FileAccess::closeReadOnly(fd);
        throw;
    }
    // As POSIX's closedir, the close of a listing counts.
    const int closed = win::closeDescriptor(fd);
    if (error != 0) throw failure(shown, error);
    if (closed != 0) throw failure(shown, closed);
}

void DirectoryEntry::forEachIn(const HeldFolder& folder, const QString& shown, const Visit& visit) {
    if (const int error = read(folder.stream()->fd, visit)) throw failure(shown, error);
}
