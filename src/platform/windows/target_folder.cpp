// SPDX-License-Identifier: MIT
#include "platform/target_folder.h"

#include <QFile>

#include <cerrno>

#include "platform/directory_entry.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/windows/win_system.h"

// Windows follows the links of a path itself, by its own rules for which may
// be followed (fsutil's symlink evaluation: none from a remote share unless
// the machine allows it); only symbolic-link privilege makes one, which no
// other user has in a folder of ours by default. So the walk here is the
// system's: the folder is opened whole, and only a final link, which the save
// replaces the file of, is followed by hand.

namespace {

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw PlatformError(path, reason);
}

std::wstring absolute(const QString& path, const std::wstring& given) {
    const DWORD size = win::calls().getFullPathName(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD got =
        size ? win::calls().getFullPathName(given.c_str(), size, full.data(), nullptr) : 0;
    if (got == 0 || got >= size) fail(path, PlatformError::systemReason(win::lastErrno()));
    full.resize(got);
    return full;
}

// Why the folder could not be opened: the first part of it that is no folder,
// or that is missing.
[[noreturn]] void failFolder(const QString& path, const std::wstring& folder, int error) {
    std::size_t at = folder.find(L'\\', folder.rfind(L":\\", 3) != std::wstring::npos ? 3 : 2);
    while (at != std::wstring::npos) {
        const std::wstring part = folder.substr(0, at);
        EntryStatus status;
        const int failed = win::statusOfPath(part, true, status);
        if (failed == ENOENT) fail(path, QStringLiteral("the folder does not exist"));
        if (failed == 0 && !status.isFolder()) {
            fail(path, win::shown(part) + QStringLiteral(" is not a folder"));
        }
        at = folder.find(L'\\', at + 1);
    }
    EntryStatus status;
    const int failed = win::statusOfPath(folder, true, status);
    if (failed == ENOENT) fail(path, QStringLiteral("the folder does not exist"));
    if (failed == 0 && !status.isFolder()) {
        fail(path, win::shown(folder) + QStringLiteral(" is not a folder"));
    }
    fail(path, PlatformError::systemReason(error));
}

}  // namespace

TargetFolder::TargetFolder(const QString& path) { walk(path, -1); }

TargetFolder::TargetFolder(const QString& path, int folder) { walk(path, folder); }

void TargetFolder::walk(const QString& path, int base) {
    const QByteArray raw = QFile::encodeName(path);
    if (raw.isEmpty()) throw PlatformError(path, QStringLiteral("no file name given"));
    std::wstring full;
    if (base >= 0) {
        // The final name alone, in the folder held open, where it is now.
        int error = 0;
        full = win::folderPath(base, &error);
        if (full.empty()) fail(path, PlatformError::systemReason(error));
        full += L'\\' + win::wide(DirectoryEntry::nameOf(raw));
    } else {
        full = absolute(path, win::systemPath(raw));
    }
    const bool folderNamed = raw.endsWith('/') || raw.endsWith('\\');

    for (int links = 0;; ++links) {
        if (links > DirectoryEntry::maxLinks) fail(path, PlatformError::systemReason(ELOOP));
        const std::size_t slash = full.find_last_of(L'\\');
        std::wstring folder = full.substr(0, slash + 1);
        std::wstring name = full.substr(slash + 1);
        if (folderNamed || name.empty()) name = L".";
        if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
        if (name != L"." && name != L"..") {
            EntryStatus status;
            if (win::statusOfPath(full, false, status) == 0 && status.isLink()) {
                // A final link: the file it leads to is replaced, and the link stays.
                const HANDLE target = win::openToLook(full, true);
                if (target == INVALID_HANDLE_VALUE) {
                    fail(path, QStringLiteral("is a symbolic link that leads nowhere: ") +
                                   PlatformError::systemReason(win::lastErrno()));
                }
                const int fd = win::descriptorOf(target);
                if (fd < 0) fail(path, PlatformError::systemReason(errno));
                int error = 0;
                std::wstring reached = win::folderPath(fd, &error);
                FileAccess::closeReadOnly(fd);
                if (reached.empty()) fail(path, PlatformError::systemReason(error));
                full = reached;
                continue;
            }
        }
        const HANDLE handle = win::openFolder(folder);
        if (handle == INVALID_HANDLE_VALUE) failFolder(path, folder, win::lastErrno());
        EntryStatus status;
        if (win::statusOfHandle(handle, status) != 0 || !status.isFolder()) {
            win::calls().closeHandle(handle);
            failFolder(path, folder, ENOTDIR);
        }
        fd_ = win::descriptorOf(handle);
        if (fd_ < 0) fail(path, PlatformError::systemReason(errno));
        name_ = win::narrow(name);
        folderPath_ = win::facePath(folder);
        return;
    }
}

TargetFolder::~TargetFolder() {
    if (fd_ >= 0) FileAccess::closeReadOnly(fd_);
}

int TargetFolder::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}
