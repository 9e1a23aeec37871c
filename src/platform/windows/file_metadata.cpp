// SPDX-License-Identifier: MIT
#include "platform/file_metadata.h"

#include "platform/platform_error.h"
#include "platform/windows/win_system.h"

// Windows keeps no owner ids nor permission bits of this kind, and a new file
// takes its folder's inherited access list as the old one did, unless that
// was set by hand: ReplaceFileW, which a pair's first file is put in place by,
// carries that list and the file's streams over itself. What is carried over
// here is what a plain rename would lose: the attributes that a user sets
// (hidden, system, archive, not indexed). Read-only is no attribute to keep:
// such a target is refused before anything is written.
void FileMetadata::carryOver(int folder, const QByteArray& name, const EntryStatus&, int fd) {
    int error = 0;
    const std::wstring path = win::pathIn(folder, name, &error);
    if (path.empty()) {
        throw PlatformError({}, QStringLiteral("cannot read its attributes: ") +
                                    PlatformError::systemReason(error));
    }
    const DWORD old = win::calls().getFileAttributes(path.c_str());
    if (old == INVALID_FILE_ATTRIBUTES) {
        // Gone since it was judged (a rival's replace under Wine moves the
        // old file aside before the new one is in): nothing of it to keep.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return;
        throw PlatformError({}, QStringLiteral("cannot read its attributes: ") +
                                    PlatformError::systemReason(win::lastErrno()));
    }
    const DWORD kept = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (kept == 0) return;
    FILE_BASIC_INFO info{};  // times 0: left as they are
    info.FileAttributes = kept;
    if (!win::calls().setFileInformationByHandle(win::handleOf(fd), FileBasicInfo, &info,
                                                 sizeof info)) {
        throw PlatformError({}, QStringLiteral("cannot keep its attributes: ") +
                                    PlatformError::systemReason(win::lastErrno()));
    }
}
