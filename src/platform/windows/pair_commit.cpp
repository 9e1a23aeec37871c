// SPDX-License-Identifier: MIT
#include "platform/pair_commit.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/windows/win_system.h"

// After windows.h, which they need.
#include <aclapi.h>
#include <fcntl.h>

// A commit's system calls on Windows. Each target's folder is locked through
// the lock file of the user's own in it (PairCommit::lockName), opened without
// following a link and shared with rivals, who wait on its LockFileEx byte
// range; it is removed while still locked, and a run that gets the lock on a
// file no longer of that name makes another.

namespace {

constexpr ULONGLONG noticeAfter = 1'000;  // milliseconds
constexpr ULONGLONG giveUpAfter = 10'000;
constexpr LONG deletePending = LONG(0xC0000056UL);  // STATUS_DELETE_PENDING
// Windows 10's FileDispositionInfoEx, which the headers give only to a build
// for Windows 10: the class and its flags.
constexpr auto dispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);
constexpr DWORD deleteNow = 0x1 | 0x2;  // FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS

// The token's user, and the owner it gives new files (Administrators when
// elevated): a lock file owned by neither is another user's.
bool ownedByUser(HANDLE file, bool* owned) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (win::calls().getSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                     nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    HANDLE token = nullptr;
    bool ok = win::calls().openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0;
    *owned = false;
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
        if (!ok || *owned) break;
        DWORD size = 0;
        win::calls().getTokenInformation(token, which, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 ||
            !win::calls().getTokenInformation(token, which, buffer.data(), size, &size)) {
            ok = false;
            break;
        }
        const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                            : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        *owned = EqualSid(owner, sid) != 0;
    }
    if (token) win::calls().closeHandle(token);
    LocalFree(descriptor);
    return ok;
}

// Whether the open lock file is the one its name leads to now.
bool isEntry(HANDLE handle, const std::wstring& path) {
    FILE_STANDARD_INFO standard{};
    if (!win::calls().getFileInformationByHandleEx(handle, FileStandardInfo, &standard,
                                                   sizeof standard) ||
        standard.DeletePending) {
        return false;
    }
    EntryStatus opened;
    EntryStatus named;
    return win::statusOfHandle(handle, opened) == 0 && win::statusOfPath(path, false, named) == 0 &&
           named.isRegular() && opened.device == named.device && opened.inode == named.inode;
}

// Removes the lock file's name through its handle: at once where the file
// system can (POSIX semantics), else once the last rival's handle goes.
bool removeByHandle(HANDLE handle) {
    DWORD flags = deleteNow;
    if (win::calls().setFileInformationByHandle(handle, dispositionInfoEx, &flags, sizeof flags))
        return true;
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return win::calls().setFileInformationByHandle(handle, FileDispositionInfo, &info,
                                                   sizeof info) != 0;
}

// The folder's lock file, opened or made: a regular file of this user's own,
// never followed through a link. INVALID_HANDLE_VALUE where a rival's lock
// file is being removed (try again); throws PlatformError naming path where
// another user's file, or anything else, has its name.
HANDLE openLockFile(const AtomicFile& file, const std::wstring& path) {
    const auto refuse = [&](const QString& why) {
        return PlatformError(
            file.path(),
            QStringLiteral("cannot lock its folder: %1 %2").arg(win::shown(path), why));
    };
    const HANDLE handle = win::calls().createFile(
        path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && win::calls().lastNtStatus() == deletePending) {
            return INVALID_HANDLE_VALUE;
        }
        EntryStatus there;
        if (win::statusOfPath(path, false, there) == 0 && !there.isRegular()) {
            throw refuse(QStringLiteral("is not a regular file"));
        }
        throw refuse(QStringLiteral("cannot be opened: ") +
                     PlatformError::systemReason(win::errnoOf(error)));
    }
    EntryStatus status;
    bool owned = false;
    const int looked = win::statusOfHandle(handle, status);
    const int lookError = looked != 0 ? looked : win::lastErrno();
    const bool known = looked == 0 && ownedByUser(handle, &owned);
    const int ownerError = win::lastErrno();
    if (looked != 0 || !status.isRegular() || !known || !owned) {
        win::calls().closeHandle(handle);
        if (looked != 0) {
            throw refuse(QStringLiteral("cannot be looked at: ") +
                         PlatformError::systemReason(lookError));
        }
        if (!status.isRegular()) throw refuse(QStringLiteral("is not a regular file"));
        if (!known) {
            throw refuse(QStringLiteral("has no owner that can be read: ") +
                         PlatformError::systemReason(ownerError));
        }
        throw refuse(QStringLiteral("belongs to another user"));
    }
    return handle;
}

}  // namespace

void PairCommit::FolderLocks::lock(const std::function<void()>& whileWaiting,
                                   const std::function<void(const QString&)>& notice) {
    for (Folder* f : inLockOrder()) {
        const AtomicFile& file = *f->first;
        int error = 0;
        const std::wstring path = win::pathIn(file.folder(), QByteArray(lockName), &error);
        if (path.empty()) {
            throw PlatformError(file.path(), QStringLiteral("cannot lock its folder: ") +
                                                 PlatformError::systemReason(error));
        }
        ULONGLONG started = 0;
        bool waited = false;
        bool told = false;
        for (;;) {
            if (f->lockFile < 0) {
                const HANDLE handle = openLockFile(file, path);
                if (handle != INVALID_HANDLE_VALUE) {
                    f->lockFile = win::descriptorOf(handle, _O_RDWR);
                    if (f->lockFile < 0) {
                        throw PlatformError(file.path(),
                                            QStringLiteral("cannot lock its folder: ") +
                                                PlatformError::systemReason(errno));
                    }
                }
            }
            if (f->lockFile >= 0) {
                const HANDLE handle = win::handleOf(f->lockFile);
                OVERLAPPED at{};
                if (win::calls().lockFileEx(handle,
                                            LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                            1, 0, &at)) {
                    if (isEntry(handle, path)) {
                        f->locked = true;
                        break;
                    }
                    // Removed by the run that held it before: the lock is on
                    // a file no longer in the folder, so another is made.
                    win::closeDescriptor(std::exchange(f->lockFile, -1));
                    continue;
                }
                const DWORD why = GetLastError();
                if (why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_FUNCTION) {
                    // No lock here; the file made for it still goes when done.
                    f->unlockable = true;
                    break;
                }
                if (why != ERROR_LOCK_VIOLATION && why != ERROR_IO_PENDING) {
                    throw PlatformError(file.path(),
                                        QStringLiteral("cannot lock its folder: ") +
                                            PlatformError::systemReason(win::errnoOf(why)));
                }
            }
            const ULONGLONG now = win::calls().getTickCount64();
            if (!waited) {
                started = now;
                waited = true;
            }
            const QString folder = ShownName::ofBytes(file.folderName());
            if (now - started >= giveUpAfter) {
                throw PlatformError(file.path(),
                                    QStringLiteral("another program has held the lock on %1 "
                                                   "for %2 seconds; nothing was replaced")
                                        .arg(folder)
                                        .arg(giveUpAfter / 1000));
            }
            if (!told && now - started >= noticeAfter && notice) {
                told = true;
                notice(QStringLiteral("another program holds the lock on ") + folder);
            }
            if (whileWaiting) whileWaiting();
            win::calls().sleep(1);
        }
    }
}

QString PairCommit::FolderLocks::unlock() noexcept {
    QString failure;
    const auto fail = [&](const QString& what, int error) {
        if (failure.isEmpty()) {
            failure = ShownName::of(what) + QStringLiteral(": cannot unlock its folder: ") +
                      PlatformError::systemReason(error);
        }
    };
    for (Folder& f : folders_) {
        if (f.lockFile < 0) continue;
        const HANDLE handle = win::handleOf(f.lockFile);
        int error = 0;
        const std::wstring path = win::pathIn(f.first->folder(), QByteArray(lockName), &error);
        // Removed while still locked, and only by the run that holds it.
        if ((f.locked || (f.unlockable && !path.empty() && isEntry(handle, path))) &&
            !removeByHandle(handle)) {
            fail(f.first->path(), win::lastErrno());
        }
        if (f.locked) {
            OVERLAPPED at{};
            if (!win::calls().unlockFileEx(handle, 0, 1, 0, &at))
                fail(f.first->path(), win::lastErrno());
        }
        f.locked = false;
        if (const int closed = win::closeDescriptor(std::exchange(f.lockFile, -1))) {
            fail(f.first->path(), closed);
        }
    }
    return failure;
}

// An old target held open would keep ReplaceFileW and MoveFileExW from
// removing it where the holder does not share deletion: none is held, and
// each old file is freed by its rename.
PairCommit::OldTargets::OldTargets(std::initializer_list<AtomicFile*>) {}

PairCommit::OldTargets::~OldTargets() = default;

bool PairCommit::Pair::withFirstInPlace(const std::function<bool(const EntryStatus& made)>& look) {
    const int folder = first_.folder();
    const QByteArray temporary = first_.temporary();
    std::optional<EntryStatus> made;
    try {
        made = EntryIdentity::lookUp(folder, temporary, first_.path());
    } catch (const PlatformError& e) {
        first_.fail(e.reason());
    }
    if (!made) first_.fail(PlatformError::systemReason(ENOENT));
    int error = 0;
    const std::wstring from = win::pathIn(folder, temporary, &error);
    const std::wstring to = win::pathIn(folder, first_.targetName(), &error);
    if (from.empty() || to.empty()) first_.fail(PlatformError::systemReason(error));
    const auto move = [](const std::wstring& a, const std::wstring& b, DWORD flags) {
        if (win::calls().moveFileEx(a.c_str(), b.c_str(), flags)) return 0;
        return win::renameError(a, b);
    };
    if (const int moved = win::whileHeld([&] { return move(from, to, MOVEFILE_REPLACE_EXISTING); },
                                         first_.path(), first_.notice_)) {
        first_.fail(PlatformError::systemReason(moved));
    }
    bool answer = false;
    std::exception_ptr failure;
    try {
        answer = look(*made);
    } catch (...) {
        failure = std::current_exception();
    }
    if (const int back =
            win::whileHeld([&] { return move(to, from, 0); }, first_.path(), first_.notice_)) {
        throw PlatformError(first_.path(),
                            QStringLiteral("the new file is in its place, and could not be moved "
                                           "back to its temporary name: ") +
                                PlatformError::systemReason(back));
    }
    if (failure) std::rethrow_exception(failure);
    return answer;
}
