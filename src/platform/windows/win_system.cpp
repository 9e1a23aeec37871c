// SPDX-License-Identifier: MIT
#include "platform/windows/win_system.h"

#include <QFile>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <vector>

#include "platform/interruption.h"
#include "platform/pair_commit.h"
#include "platform/shown_name.h"

namespace win {

std::wstring wide(const QByteArray& name) {
    // UTF-8, with the three-byte form of a surrogate taken as that surrogate
    // (WTF-8): the one way back for a name the listing gave.
    std::wstring out;
    out.reserve(std::size_t(name.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(name.constData());
    const auto* end = p + name.size();
    while (p < end) {
        unsigned c = *p;
        int more = 0;
        if (c < 0x80) {
            more = 0;
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07;
            more = 3;
        } else {
            out.push_back(L'\xFFFD');
            ++p;
            continue;
        }
        if (end - p <= more) {
            out.push_back(L'\xFFFD');
            break;
        }
        bool valid = true;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) valid = false;
        }
        if (!valid) {
            out.push_back(L'\xFFFD');
            ++p;
            continue;
        }
        for (int i = 1; i <= more; ++i) c = (c << 6) | (p[i] & 0x3F);
        p += more + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(wchar_t(0xD800 + (c >> 10)));
            out.push_back(wchar_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(wchar_t(c));
        }
    }
    return out;
}

QByteArray narrow(const wchar_t* text, std::size_t length) {
    QByteArray out;
    out.reserve(qsizetype(length));
    for (std::size_t i = 0; i < length; ++i) {
        unsigned c = unsigned(text[i]) & 0xFFFF;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) {
            const unsigned low = unsigned(text[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A lone surrogate is written as WTF-8 does: bytes that no UTF-8
        // decoder accepts, so that the name is shown with escapes.
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xF0 | (c >> 18)));
            out.append(char(0x80 | ((c >> 12) & 0x3F)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NO_MORE_FILES:
            return ENOENT;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        // Another program holds the file open.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_BUSY:
        // ReplaceFileW's: the old file could not be moved aside.
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOSYS;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        default:
            return EIO;
    }
}

int descriptorOf(HANDLE handle, int flags) {
    const int fd =
        win::calls().openOsfHandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        const int error = errno != 0 ? errno : EMFILE;
        win::calls().closeHandle(handle);
        errno = error;
    }
    return fd;
}

HANDLE handleOf(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(win::calls().getOsfHandle(fd));
}

int closeDescriptor(int fd) { return win::calls().close(fd) == 0 ? 0 : errno; }

std::wstring folderPath(int folder, int* error) {
    if (folder == currentFolder) {
        const DWORD size = win::calls().getCurrentDirectory(0, nullptr);
        std::wstring path(size, L'\0');
        const DWORD got = win::calls().getCurrentDirectory(size, path.data());
        if (got == 0 || got >= size) {
            if (error) *error = lastErrno();
            return {};
        }
        path.resize(got);
        return path;
    }
    const HANDLE handle = handleOf(folder);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error) *error = EBADF;
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = win::calls().getFinalPathNameByHandle(
            handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (got == 0) {
            if (error) *error = lastErrno();
            return {};
        }
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        path.resize(got + 1);
    }
}

std::wstring pathIn(int folder, const QByteArray& name, int* error) {
    // A whole path is taken as it is, whatever the folder, as openat takes one.
    const bool whole = name.startsWith('/') || name.startsWith('\\') ||
                       (name.size() >= 3 && name[1] == ':' && (name[2] == '/' || name[2] == '\\'));
    if (whole) return systemPath(name);
    std::wstring path = folderPath(folder, error);
    if (path.empty()) return {};
    if (name.isEmpty() || name == ".") return path;
    if (path.back() != L'\\') path.push_back(L'\\');
    return path + wide(name);
}

std::wstring systemPath(const QByteArray& path) {
    std::wstring out = wide(path);
    for (wchar_t& c : out) {
        if (c == L'/') c = L'\\';
    }
    return out;
}

QByteArray facePath(const std::wstring& path) {
    std::wstring text = path;
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        text = L"\\\\" + text.substr(8);
    } else if (text.rfind(L"\\\\?\\", 0) == 0) {
        text = text.substr(4);
    }
    for (wchar_t& c : text) {
        if (c == L'\\') c = L'/';
    }
    return narrow(text);
}

HANDLE openToLook(const std::wstring& path, bool follow) {
    // No data is asked for: a file another program holds open can be looked at.
    return win::calls().createFile(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

bool isLink(DWORD attributes, DWORD reparseTag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

int statusOfHandle(HANDLE handle, EntryStatus& status) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!win::calls().getFileInformationByHandle(handle, &info)) return lastErrno();
    DWORD tag = 0;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tagInfo{};
        if (win::calls().getFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo,
                                                      sizeof tagInfo)) {
            tag = tagInfo.ReparseTag;
        }
    }
    status = EntryStatus{};
    if (isLink(info.dwFileAttributes, tag)) {
        status.kind = EntryStatus::Kind::Link;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        status.kind = EntryStatus::Kind::Folder;
    } else if (win::calls().getFileType(handle) == FILE_TYPE_DISK) {
        status.kind = EntryStatus::Kind::Regular;
    }
    status.device = info.dwVolumeSerialNumber;
    status.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.links = info.nNumberOfLinks;
    // Windows has no owner ids nor permission bits of this kind: a file is
    // the user's, and writable unless marked read-only.
    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status.mode = status.isFolder() ? 0777 : (readOnly ? 0444 : 0666);
    status.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return 0;
}

int statusOfPath(const std::wstring& path, bool follow, EntryStatus& status) {
    const HANDLE handle = openToLook(path, follow);
    if (handle == INVALID_HANDLE_VALUE) return lastErrno();
    const int error = statusOfHandle(handle, status);
    // Opened only to look: nothing to lose in its close.
    win::calls().closeHandle(handle);
    return error;
}

int listFolder(HANDLE handle, const ListVisit& visit) {
    // Aligned for the records the system writes into it.
    std::vector<LONGLONG> buffer(8192);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!win::calls().getFileInformationByHandleEx(handle, kind, buffer.data(),
                                                       DWORD(buffer.size() * sizeof(LONGLONG)))) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES ? 0 : errnoOf(error);
        }
        kind = FileIdBothDirectoryInfo;
        const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(base + offset);
            const std::size_t length = entry->FileNameLength / sizeof(wchar_t);
            const std::wstring name(entry->FileName, length);
            if (name != L"." && name != L"..") {
                // For a reparse point the record's EaSize holds its tag.
                const DWORD tag =
                    (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry->EaSize : 0;
                if (!visit(narrow(name), entry->FileAttributes, tag)) return 0;
            }
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
}

HANDLE openFolder(const std::wstring& path) {
    return win::calls().createFile(path.c_str(),
                                   FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What stands in a rename's way at path now: 0 where nothing does, EBUSY
// where another program holds it open without sharing its deletion, EACCES
// where this user may not remove or replace it.
namespace {

int obstacleAt(const std::wstring& path) {
    const DWORD attributes = calls().getFileAttributes(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
    const HANDLE probe = calls().createFile(
        path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        // Opened only to look: nothing to lose in its close.
        calls().closeHandle(probe);
        return 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return EBUSY;
    return error == ERROR_FILE_NOT_FOUND ? 0 : EACCES;
}

}  // namespace

// Why a rename (or a replace) of from onto to failed. Windows says "access
// denied", or that the replaced or the replacing file could not be moved,
// where another program holds one of them open without sharing its deletion
// (an image viewer, a virus scanner), and Wine where anyone holds the target
// open at all (a rival run looking at it): a look at each for deletion tells
// that from a file this user may not replace. One held at the rename and let
// go of since was held all the same, and the rename may be tried again.
int renameError(const std::wstring& from, const std::wstring& to) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return EBUSY;
    if (error != ERROR_ACCESS_DENIED && error != ERROR_UNABLE_TO_REMOVE_REPLACED &&
        error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        return errnoOf(error);
    }
    const int target = obstacleAt(to);
    const int source = obstacleAt(from);
    if (target == EACCES || source == EACCES) return EACCES;
    return EBUSY;
}

int whileHeld(const std::function<int()>& attempt, const QString& shown,
              const std::function<void(const QString&)>* notice) noexcept {
    int error = attempt();
    const PairCommit::HeldFileWait& rule = PairCommit::heldFileWait();
    if (error != EBUSY || rule.giveUpAfterMs <= 0) return error;
    const ULONGLONG started = calls().getTickCount64();
    bool told = false;
    while (error == EBUSY && Interruption::caught() == 0) {
        const ULONGLONG waited = calls().getTickCount64() - started;
        if (waited >= ULONGLONG(rule.giveUpAfterMs)) break;
        if (!told && waited >= ULONGLONG(rule.noticeAfterMs)) {
            told = true;
            if (notice && *notice) {
                try {
                    (*notice)(QStringLiteral("another program holds %1 open; waiting for it to "
                                             "let go")
                                  .arg(ShownName::of(shown)));
                } catch (...) {
                    // What cannot be told is not waited for: the save fails
                    // as held now.
                    break;
                }
            }
        }
        // Nothing tells when another program lets go of a file: it is tried
        // again in steps, and only a stop cuts a step short.
        waitForStop(20);
        error = attempt();
    }
    return error;
}

QString shown(const std::wstring& path) { return QFile::decodeName(facePath(path)); }

}  // namespace win
