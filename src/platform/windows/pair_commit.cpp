// SPDX-License-Identifier: MIT
#include "platform/pair_commit.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/windows/win_system.h"

// A commit's system calls on Windows. A folder cannot be locked itself: each
// is stood for by a lock file of the user's own, in the user's temporary
// folder and named by the folder's volume and file index, locked with
// LockFileEx, so that every run of this user on this machine that commits
// into that folder waits for the others.

namespace {

constexpr ULONGLONG noticeAfter = 1'000;  // milliseconds
constexpr ULONGLONG giveUpAfter = 10'000;

// The lock files held, by the commit's file that stands for each folder.
std::map<const AtomicFile*, HANDLE>& heldLocks() {
    static std::map<const AtomicFile*, HANDLE> held;
    return held;
}

}  // namespace

void PairCommit::FolderLocks::lock(const std::function<void()>& whileWaiting,
                                   const std::function<void(const QString&)>& notice) {
    std::vector<Folder*> order;
    for (Folder& f : folders_) order.push_back(&f);
    std::sort(order.begin(), order.end(), [](const Folder* a, const Folder* b) {
        return a->first->folderDevice() != b->first->folderDevice()
                   ? a->first->folderDevice() < b->first->folderDevice()
                   : a->first->folderInode() < b->first->folderInode();
    });
    for (Folder* f : order) {
        const AtomicFile& file = *f->first;
        wchar_t temp[MAX_PATH + 1];
        const DWORD got = GetTempPathW(MAX_PATH + 1, temp);
        if (got == 0 || got > MAX_PATH) {
            throw PlatformError(file.path(), QStringLiteral("cannot lock its folder: ") +
                                                 PlatformError::systemReason(win::lastErrno()));
        }
        const std::wstring path = std::wstring(temp, got) + L"tessarine-" +
                                  std::to_wstring(file.folderDevice()) + L"-" +
                                  std::to_wstring(file.folderInode()) + L".lock";
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            throw PlatformError(file.path(), QStringLiteral("cannot lock its folder: ") +
                                                 PlatformError::systemReason(win::lastErrno()));
        }
        ULONGLONG started = 0;
        bool waited = false;
        bool told = false;
        for (;;) {
            OVERLAPPED at{};
            if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &at)) {
                heldLocks()[f->first] = handle;
                f->locked = true;
                break;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
                CloseHandle(handle);
                throw PlatformError(file.path(),
                                    QStringLiteral("cannot lock its folder: ") +
                                        PlatformError::systemReason(win::errnoOf(error)));
            }
            const ULONGLONG now = GetTickCount64();
            if (!waited) {
                started = now;
                waited = true;
            }
            const QString folder = ShownName::ofBytes(file.folderName());
            if (now - started >= giveUpAfter) {
                CloseHandle(handle);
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
            if (whileWaiting) {
                try {
                    whileWaiting();
                } catch (...) {
                    CloseHandle(handle);
                    throw;
                }
            }
            Sleep(1);
        }
    }
}

QString PairCommit::FolderLocks::unlock() noexcept {
    QString failure;
    for (Folder& f : folders_) {
        if (!f.locked) continue;
        f.locked = false;
        const auto held = heldLocks().find(f.first);
        if (held == heldLocks().end()) continue;
        const HANDLE handle = held->second;
        heldLocks().erase(held);
        OVERLAPPED at{};
        const bool unlocked = UnlockFileEx(handle, 0, 1, 0, &at) != 0;
        const int error = win::lastErrno();
        CloseHandle(handle);
        if (!unlocked && failure.isEmpty()) {
            failure = ShownName::of(f.first->path()) +
                      QStringLiteral(": cannot unlock its folder: ") +
                      PlatformError::systemReason(error);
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
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        first_.fail(PlatformError::systemReason(win::lastErrno()));
    }
    bool answer = false;
    std::exception_ptr failure;
    try {
        answer = look(*made);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!MoveFileExW(to.c_str(), from.c_str(), 0)) {
        throw PlatformError(first_.path(),
                            QStringLiteral("the new file is in its place, and could not be moved "
                                           "back to its temporary name: ") +
                                PlatformError::systemReason(win::lastErrno()));
    }
    if (failure) std::rethrow_exception(failure);
    return answer;
}
