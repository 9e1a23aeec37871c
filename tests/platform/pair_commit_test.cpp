// SPDX-License-Identifier: MIT
// PairCommit: several files' commit locks each folder once around
// back-to-back renames, and goes on without the locks where the file system
// refuses them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/interruption.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"
#ifdef _WIN32
#include "platform/windows/win_calls.h"
#else
#include "platform/posix/file_calls.h"
#endif
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"

namespace {

const QByteArray oldBytes("the file as it was");
const QByteArray newBytes("the new file, longer than the old one");

using fixtures::folderEntries;
using fixtures::readBytes;

#ifndef _WIN32
// Every call a commit makes, in order; locks and folder syncs name their
// folder by its inode, renames their target; each rename notes whether
// Interruption's signals were held while it ran.
std::vector<std::string>& callLog() {
    static std::vector<std::string> log;
    return log;
}

std::string inodeOf(int fd) {
    struct stat st{};
    fstat(fd, &st);
    return std::to_string(st.st_ino);
}

std::string inodeOf(const QString& path) {
    struct stat st{};
    stat(QFile::encodeName(path).constData(), &st);
    return std::to_string(st.st_ino);
}

// The inode of the folder whose lock file fd is, or nothing.
std::string lockedFolderOf(int fd) {
    char path[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    if (n <= 0) return {};
    const QString file = QFile::decodeName(QByteArray(path, n));
    if (!file.endsWith(QLatin1Char('/') + QLatin1String(PairCommit::lockName))) return {};
    return inodeOf(QFileInfo(file).absolutePath());
}

bool isFolder(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string signalsHeld() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int s : Interruption::signalNumbers) {
        if (sigismember(&mask, s) != 1) return " (signals let through)";
    }
    return "";
}

FileCalls recording() {
    FileCalls calls = FileCalls::system;
    calls.openat = [](int folder, const char* path, int flags, mode_t mode) {
        callLog().push_back("open");
        return FileCalls::system.openat(folder, path, flags, mode);
    };
    calls.write = [](int fd, const void* data, size_t size) {
        callLog().push_back("write");
        return FileCalls::system.write(fd, data, size);
    };
    calls.startWriteback = [](int fd) {
        callLog().push_back("writeback");
        return FileCalls::system.startWriteback(fd);
    };
    calls.close = [](int fd) {
        callLog().push_back("close");
        return FileCalls::system.close(fd);
    };
    calls.linkat = [](int from, const char* old, int to, const char* name, int flags) {
        callLog().push_back("link");
        return FileCalls::system.linkat(from, old, to, name, flags);
    };
    // A folder is locked through its lock file, and let go of by the lock
    // file's removal (its close follows).
    calls.unlinkat = [](int folder, const char* path, int flags) {
        callLog().push_back(
            std::strcmp(path, PairCommit::lockName) == 0 ? "unlock " + inodeOf(folder) : "unlink");
        return FileCalls::system.unlinkat(folder, path, flags);
    };
    calls.flock = [](int fd, int operation) {
        const std::string folder = lockedFolderOf(fd);
        if (!folder.empty()) {
            callLog().push_back((operation == LOCK_UN ? "unlock " : "lock ") + folder);
        }
        return FileCalls::system.flock(fd, operation);
    };
    calls.renameat = [](int from, const char* old, int to, const char* name) {
        callLog().push_back(std::string("rename ") + name + signalsHeld());
        return FileCalls::system.renameat(from, old, to, name);
    };
    calls.renameat2 = [](int from, const char* old, int to, const char* name, unsigned flags) {
        callLog().push_back(std::string("rename ") + name + signalsHeld());
        return FileCalls::system.renameat2(from, old, to, name, flags);
    };
    calls.fsync = [](int fd) {
        callLog().push_back(isFolder(fd) ? "sync " + inodeOf(fd) : "sync file");
        return FileCalls::system.fsync(fd);
    };
    return calls;
}

// The entries of the log that start with prefix, and where the first and the
// last of them are.
std::vector<std::string> logged(const std::string& prefix, std::size_t* first = nullptr,
                                std::size_t* last = nullptr) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < callLog().size(); ++i) {
        if (callLog()[i].rfind(prefix, 0) != 0) continue;
        if (first && found.empty()) *first = i;
        if (last) *last = i;
        found.push_back(callLog()[i]);
    }
    return found;
}

#else
// Every call a commit makes on Windows, in order: a new file is named by
// lifting its mark for deletion, a folder locked and let go of through its
// lock file's byte range (named by the folder's volume and file index), and
// each rename, MoveFileExW's or ReplaceFileW's, notes whether it was written
// through, which is what a folder's sync is on POSIX. The console's stop is
// only noted beside the work and never acts inside a rename: there is nothing
// to hold.
std::vector<std::string>& callLog() {
    static std::vector<std::string> log;
    return log;
}

// The lock files open, by handle, and the folder each locks.
std::vector<std::pair<HANDLE, std::string>>& lockFiles() {
    static std::vector<std::pair<HANDLE, std::string>> files;
    return files;
}

// A folder's identity as the commit orders its locks: volume, then file index.
std::pair<quint64, quint64> folderIdOf(const std::wstring& path) {
    const HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &info);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    if (!known) return {};
    return {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::string nameOf(const std::pair<quint64, quint64>& id) {
    return std::to_string(id.first) + ":" + std::to_string(id.second);
}

std::pair<quint64, quint64> folderIdOf(const QString& path) {
    return folderIdOf(std::wstring(reinterpret_cast<const wchar_t*>(path.utf16())));
}

std::wstring baseName(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::string narrowName(const std::wstring& path) {
    return QString::fromWCharArray(baseName(path).c_str()).toStdString();
}

std::string lockedFolderOf(HANDLE handle) {
    for (const auto& [file, folder] : lockFiles()) {
        if (file == handle) return folder;
    }
    return {};
}

WinCalls recording() {
    WinCalls calls = WinCalls::system;
    calls.createFile = [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE model) {
        const HANDLE handle =
            WinCalls::system.createFile(path, access, share, security, disposition, flags, model);
        const std::wstring whole(path);
        const std::wstring lock = QString::fromLatin1(PairCommit::lockName).toStdWString();
        // A lock file is opened, or made, to be locked; it is looked at by its
        // name too.
        if (handle != INVALID_HANDLE_VALUE && baseName(whole) == lock &&
            disposition == OPEN_ALWAYS) {
            std::erase_if(lockFiles(), [handle](const auto& f) { return f.first == handle; });
            lockFiles().emplace_back(
                handle, nameOf(folderIdOf(whole.substr(0, whole.size() - lock.size() - 1))));
        } else if (disposition == CREATE_NEW) {
            callLog().push_back("open");
        }
        return handle;
    };
    calls.writeFile = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD wrote, LPOVERLAPPED at) {
        callLog().push_back("write");
        return WinCalls::system.writeFile(file, data, size, wrote, at);
    };
    calls.flushFileBuffers = [](HANDLE file) {
        callLog().push_back("sync file");
        return WinCalls::system.flushFileBuffers(file);
    };
    calls.setFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                          DWORD size) {
        if (kind == FileDispositionInfo && lockedFolderOf(file).empty() &&
            !static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile) {
            callLog().push_back("name");
        }
        return WinCalls::system.setFileInformationByHandle(file, kind, info, size);
    };
    calls.lockFileEx = [](HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                          LPOVERLAPPED at) {
        const BOOL locked = WinCalls::system.lockFileEx(file, flags, reserved, low, high, at);
        if (locked) callLog().push_back("lock " + lockedFolderOf(file));
        return locked;
    };
    calls.unlockFileEx = [](HANDLE file, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
        callLog().push_back("unlock " + lockedFolderOf(file));
        return WinCalls::system.unlockFileEx(file, reserved, low, high, at);
    };
    calls.moveFileEx = [](LPCWSTR from, LPCWSTR to, DWORD flags) {
        callLog().push_back("rename " + narrowName(to) +
                            (flags & MOVEFILE_WRITE_THROUGH ? "" : " (not written through)"));
        return WinCalls::system.moveFileEx(from, to, flags);
    };
    calls.replaceFile = [](LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                           LPVOID exclude, LPVOID reserved) {
        callLog().push_back("rename " + narrowName(replaced) +
                            (flags & REPLACEFILE_WRITE_THROUGH ? "" : " (not written through)"));
        return WinCalls::system.replaceFile(replaced, replacement, backup, flags, exclude,
                                            reserved);
    };
    return calls;
}

// The entries of the log that start with prefix, and where the first and the
// last of them are.
std::vector<std::string> logged(const std::string& prefix, std::size_t* first = nullptr,
                                std::size_t* last = nullptr) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < callLog().size(); ++i) {
        if (callLog()[i].rfind(prefix, 0) != 0) continue;
        if (first && found.empty()) *first = i;
        if (last) *last = i;
        found.push_back(callLog()[i]);
    }
    return found;
}

#endif

TEST(PairCommit, APairIsNamedOnlyOnceSyncedAndRenamedBackToBackWithTheSignalsHeld) {
#ifdef _WIN32
    QTemporaryDir dir;
    for (const char* folder : {"a", "b"}) ASSERT_TRUE(QDir(dir.path()).mkdir(folder));
    // Three targets, two folders, the third named through b: Wine makes no
    // links. The first target is in the folder that is locked second, so that
    // the order of the renames is not the order of the locks.
    auto low = folderIdOf(dir.filePath("a"));
    auto high = folderIdOf(dir.filePath("b"));
    ASSERT_NE(low, high);
    QString first = QStringLiteral("b");
    QString second = QStringLiteral("a");
    if (high < low) {
        std::swap(low, high);
        std::swap(first, second);
    }
    const QString one = dir.filePath(first + QStringLiteral("/one.bmp"));
    const QString two = dir.filePath(second + QStringLiteral("/two.bmp"));
    const QString three = dir.filePath(QStringLiteral("b/../a/three.bmp"));
    const QString threeIn = dir.filePath(QStringLiteral("a/three.bmp"));
    for (const QString& path : {one, two, threeIn}) fixtures::writeBytes(path, oldBytes);

    callLog().clear();
    lockFiles().clear();
    {
        const WinCalls::Replacement replacement(recording());
        AtomicFile oneFile(one);
        AtomicFile twoFile(two);
        AtomicFile threeFile(three);
        for (AtomicFile* f : {&oneFile, &twoFile, &threeFile}) f->write(newBytes);
        PairCommit::prepareAll({&oneFile, &twoFile, &threeFile});
        PairCommit::commitAll({&oneFile, &twoFile, &threeFile});
    }
    std::size_t firstLock = 0;
    std::size_t firstRename = 0;
    std::size_t lastRename = 0;
    std::size_t firstUnlock = 0;
    std::size_t lastFileSync = 0;
    std::size_t firstName = 0;
    std::size_t lastName = 0;
    EXPECT_EQ(logged("lock ", &firstLock),
              (std::vector<std::string>{"lock " + nameOf(low), "lock " + nameOf(high)}));
    // Each written through: the renames last once they are done.
    EXPECT_EQ(logged("rename ", &firstRename, &lastRename),
              (std::vector<std::string>{"rename one.bmp", "rename two.bmp", "rename three.bmp"}));
    EXPECT_EQ(logged("unlock ", &firstUnlock).size(), 2u);
    EXPECT_EQ(logged("sync file", nullptr, &lastFileSync).size(), 3u);
    // Every file is whole before any is named, and named only under the
    // locks; nothing comes between the renames; the locks go after them.
    EXPECT_EQ(logged("name", &firstName, &lastName).size(), 3u);
    EXPECT_LT(lastFileSync, firstName);
    EXPECT_LT(firstLock, firstName);
    EXPECT_LT(lastName, firstRename);
    EXPECT_EQ(lastRename, firstRename + 2);
    EXPECT_GT(firstUnlock, lastRename);
    for (const QString& path : {one, two, threeIn}) EXPECT_EQ(readBytes(path), newBytes);
    for (const QString& folder : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (const QString& name : folderEntries(dir.filePath(folder))) {
            EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
        }
    }
#else
    QTemporaryDir dir;
    for (const char* folder : {"a", "b"}) ASSERT_TRUE(QDir(dir.path()).mkdir(folder));
    // Three targets, two folders: alias leads to a. The first target is in
    // the folder of the higher inode, so that the order of the renames is not
    // the order of the locks.
    ASSERT_TRUE(QFile::link(QStringLiteral("a"), dir.filePath(QStringLiteral("alias"))));
    std::string low = inodeOf(dir.filePath("a"));
    std::string high = inodeOf(dir.filePath("b"));
    QString first = QStringLiteral("b");
    QString second = QStringLiteral("a");
    if (std::stoull(high) < std::stoull(low)) {
        std::swap(low, high);
        std::swap(first, second);
    }
    const QString one = dir.filePath(first + QStringLiteral("/one.bmp"));
    const QString two = dir.filePath(second + QStringLiteral("/two.bmp"));
    const QString three = dir.filePath(QStringLiteral("alias/three.bmp"));
    const QString threeIn = dir.filePath(QStringLiteral("a/three.bmp"));
    for (const QString& path : {one, two, threeIn}) fixtures::writeBytes(path, oldBytes);

    callLog().clear();
    {
        const FileCalls::Replacement replacement(recording());
        AtomicFile oneFile(one);
        AtomicFile twoFile(two);
        AtomicFile threeFile(three);
        for (AtomicFile* f : {&oneFile, &twoFile, &threeFile}) f->write(newBytes);
        PairCommit::prepareAll({&oneFile, &twoFile, &threeFile});
        PairCommit::commitAll({&oneFile, &twoFile, &threeFile});
    }
    std::size_t firstLock = 0;
    std::size_t firstRename = 0;
    std::size_t lastRename = 0;
    std::size_t firstUnlock = 0;
    std::size_t lastFileSync = 0;
    std::size_t firstFolderSync = 0;
    std::size_t firstLink = 0;
    std::size_t lastLink = 0;
    EXPECT_EQ(logged("lock ", &firstLock),
              (std::vector<std::string>{"lock " + low, "lock " + high}));
    EXPECT_EQ(logged("rename ", &firstRename, &lastRename),
              (std::vector<std::string>{"rename one.bmp", "rename two.bmp", "rename three.bmp"}));
    // The folders in the order of the renames.
    const std::string& oneFolder = high;
    const std::string& otherFolder = low;
    EXPECT_EQ(logged("unlock ", &firstUnlock),
              (std::vector<std::string>{"unlock " + oneFolder, "unlock " + otherFolder}));
    EXPECT_EQ(logged("sync file", nullptr, &lastFileSync).size(), 3u);
    // The folders are synced in the order of the renames.
    std::vector<std::string> folderSyncs;
    for (std::size_t i = 0; i < callLog().size(); ++i) {
        if (callLog()[i] == "sync " + low || callLog()[i] == "sync " + high) {
            if (folderSyncs.empty()) firstFolderSync = i;
            folderSyncs.push_back(callLog()[i]);
        }
    }
    EXPECT_EQ(folderSyncs, (std::vector<std::string>{"sync " + oneFolder, "sync " + otherFolder}));
    // Every file is whole before any is named, and named only under the
    // locks; nothing comes between the renames; the folders are synced once
    // the locks are gone.
    EXPECT_EQ(logged("link", &firstLink, &lastLink).size(), 3u);
    EXPECT_LT(lastFileSync, firstLink);
    EXPECT_LT(firstLock, firstLink);
    EXPECT_LT(lastLink, firstRename);
    EXPECT_EQ(lastRename, firstRename + 2);
    EXPECT_GT(firstUnlock, lastRename);
    EXPECT_GT(firstFolderSync, firstUnlock);
    for (const QString& path : {one, two, threeIn}) EXPECT_EQ(readBytes(path), newBytes);
    for (const QString& folder : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (const QString& name : folderEntries(dir.filePath(folder))) {
            EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
        }
    }
#endif
}
TEST(PairCommit, APairIsCommittedWithoutALockWhereTheFileSystemRefusesIt) {
    QTemporaryDir dir;
#ifdef _WIN32
    WinCalls calls = WinCalls::system;
    calls.lockFileEx = [](HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED) -> BOOL {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    };
    using Replacement = WinCalls::Replacement;
#else
    FileCalls calls = FileCalls::system;
    calls.flock = [](int, int) {
        errno = EOPNOTSUPP;
        return -1;
    };
    using Replacement = FileCalls::Replacement;
#endif
    {
        const Replacement replacement(calls);
        AtomicFile flat(dir.filePath(QStringLiteral("flat.bmp")));
        AtomicFile tilt(dir.filePath(QStringLiteral("tilt.bmp")));
        flat.write(oldBytes);
        tilt.write(newBytes);
        PairCommit::commitAll({&flat, &tilt});
    }
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("flat.bmp"))), oldBytes);
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("tilt.bmp"))), newBytes);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"flat.bmp", "tilt.bmp"}));
}

// Writes the new bytes to flat and tilt and commits them as a pair.
void commitPair(const QString& flat, const QString& tilt,
                const std::function<void(const QString&)>& notice = {}) {
    AtomicFile flatFile(flat);
    AtomicFile tiltFile(tilt);
    flatFile.write(newBytes);
    tiltFile.write(newBytes);
    PairCommit::commitAll({&flatFile, &tiltFile}, {}, notice);
}

#ifndef _WIN32
// The second rename of a pair fails once the first is done (a rule no check
// foresaw, a file system failing between them): the first target is put
// back, whether the file system swaps files or the old one was linked aside,
// and where that fails too the error says where the old file is.
struct SecondRenameRow {
    const char* name;
    bool exchange;      // the file system swaps two names (RENAME_EXCHANGE)
    bool flatExisted;   // an old first target to put back, or none to remove
    bool putBackFails;  // and undoing the first rename fails as well
    bool tiltExisted = true;
    bool link = true;  // the file system links files (FUSE's FAT and exFAT do not)
};

SecondRenameRow currentRow;
int renamesOntoFlat = 0;

int failWith(int error) {
    errno = error;
    return -1;
}

FileCalls secondRenameFails() {
    FileCalls calls = FileCalls::system;
    calls.renameat = [](int from, const char* old, int to, const char* name) {
        if (std::strcmp(name, "tilt.bmp") == 0) return failWith(EPERM);
        // The first rename onto the flat sheet puts it in place, a second one back.
        if (std::strcmp(name, "flat.bmp") == 0 && ++renamesOntoFlat == 2 &&
            currentRow.putBackFails) {
            return failWith(EIO);
        }
        return FileCalls::system.renameat(from, old, to, name);
    };
    calls.renameat2 = [](int from, const char* old, int to, const char* name, unsigned flags) {
        if (!currentRow.exchange) return failWith(EINVAL);
        const int result = FileCalls::system.renameat2(from, old, to, name, flags);
        if (result == 0 && std::strcmp(name, "flat.bmp") == 0) ++renamesOntoFlat;
        return result;
    };
    calls.linkat = [](int from, const char* old, int to, const char* name, int flags) {
        // A new file named through /proc is made, not linked to an old one.
        if (!currentRow.link && flags == 0) return failWith(EPERM);
        return FileCalls::system.linkat(from, old, to, name, flags);
    };
    calls.unlinkat = [](int folder, const char* path, int flags) {
        if (currentRow.putBackFails && std::strcmp(path, "flat.bmp") == 0) return failWith(EIO);
        return FileCalls::system.unlinkat(folder, path, flags);
    };
    return calls;
}

#endif

TEST(PairCommit, ASecondRenameThatFailsPutsTheFirstTargetBack) {
#ifdef _WIN32
    GTEST_SKIP() << "RENAME_EXCHANGE and hard links are POSIX's; Windows' backup is put back in "
                    "WindowsBackup's rows";
#else
    const std::vector<SecondRenameRow> rows = {
        {"swapped", true, true, false},
        {"linked aside", false, true, false},
        {"no first target", true, false, false},
        {"no first target, no swap", false, false, false},
        {"swapped, put back fails", true, true, true},
        {"linked aside, put back fails", false, true, true},
        {"no first target, its removal fails", true, false, true},
        // Only where neither target exists may a probe put the first in place
        // to see whether the second finds it: here that would replace the old
        // first target before the renames.
        {"swapped, no second target", true, true, false, false},
        {"linked aside, no second target", false, true, false, false},
        {"renamed aside", false, true, false, true, false},
        {"renamed aside, put back fails", false, true, true, true, false},
        {"no first target, no swap, no link", false, false, false, true, false},
    };
    for (const SecondRenameRow& row : rows) {
        SCOPED_TRACE(row.name);
        currentRow = row;
        renamesOntoFlat = 0;
        QTemporaryDir dir;
        const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
        const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
        if (row.flatExisted) fixtures::writeBytes(flat, oldBytes);
        if (row.tiltExisted) fixtures::writeBytes(tilt, oldBytes);
        const QStringList before = folderEntries(dir.path());
        QString reason;
        try {
            const FileCalls::Replacement replacement(secondRenameFails());
            commitPair(flat, tilt);
            ADD_FAILURE() << "committed";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), tilt);
            reason = e.reason();
        }
        EXPECT_TRUE(
            reason.startsWith(QStringLiteral("cannot be replaced: Operation not permitted")))
            << reason.toStdString();
        EXPECT_EQ(readBytes(tilt), row.tiltExisted ? oldBytes : QByteArray());
        if (!row.putBackFails) {
            EXPECT_TRUE(reason.endsWith(QStringLiteral("; nothing was replaced")))
                << reason.toStdString();
            EXPECT_EQ(folderEntries(dir.path()), before);
            if (row.flatExisted) {
                EXPECT_EQ(readBytes(flat), oldBytes);
            }
        } else if (row.flatExisted) {
            // The new flat sheet is in place; the old one is where the error says.
            EXPECT_EQ(readBytes(flat), newBytes);
            const QString kept = QStringLiteral("; ") + flat +
                                 QStringLiteral(" is in place already, its old file is kept as ") +
                                 dir.path() + QLatin1Char('/');
            const qsizetype at = reason.indexOf(kept);
            ASSERT_GE(at, 0) << reason.toStdString();
            const QString keptName = reason.mid(at + kept.size(), 26);
            EXPECT_TRUE(keptName.startsWith(QStringLiteral(".flat.bmp.tessarine-")));
            EXPECT_EQ(readBytes(dir.filePath(keptName)), oldBytes);
        } else {
            EXPECT_TRUE(reason.contains(flat + QStringLiteral(" is in place already and could "
                                                              "not be removed")))
                << reason.toStdString();
        }
    }
#endif
}

// Where the old first target can be neither swapped, linked nor renamed
// aside, the pair is refused before anything is replaced, saying why.
TEST(PairCommit, AFirstTargetThatCannotBeKeptRefusesThePair) {
#ifdef _WIN32
    // A share that can neither replace keeping a backup nor rename the old
    // file aside.
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    fixtures::writeBytes(flat, oldBytes);
    fixtures::writeBytes(tilt, oldBytes);
    const QStringList before = folderEntries(dir.path());
    WinCalls calls = WinCalls::system;
    calls.replaceFile = [](LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) -> BOOL {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    };
    calls.moveFileEx = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
        if (baseName(from) == L"flat.bmp") {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        return WinCalls::system.moveFileEx(from, to, flags);
    };
    try {
        const WinCalls::Replacement replacement(calls);
        commitPair(flat, tilt);
        ADD_FAILURE() << "committed";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.file(), flat);
        EXPECT_EQ(e.reason(),
                  QStringLiteral("cannot be replaced: the file system cannot replace a file "
                                 "keeping the old one here, and its old file could not be renamed "
                                 "aside to be kept: ") +
                      PlatformError::systemReason(ENOSYS) +
                      QStringLiteral("; nothing was replaced"));
    }
    EXPECT_EQ(folderEntries(dir.path()), before);
    EXPECT_EQ(readBytes(flat), oldBytes);
    EXPECT_EQ(readBytes(tilt), oldBytes);
#else
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    fixtures::writeBytes(flat, oldBytes);
    fixtures::writeBytes(tilt, oldBytes);
    const QStringList before = folderEntries(dir.path());
    FileCalls calls = FileCalls::system;
    calls.renameat2 = [](int, const char*, int, const char*, unsigned) { return failWith(EINVAL); };
    calls.linkat = [](int from, const char* old, int to, const char* name, int flags) {
        if (flags == 0) return failWith(EPERM);
        return FileCalls::system.linkat(from, old, to, name, flags);
    };
    calls.renameat = [](int from, const char* old, int to, const char* name) {
        if (std::strcmp(old, "flat.bmp") == 0) return failWith(EACCES);
        return FileCalls::system.renameat(from, old, to, name);
    };
    try {
        const FileCalls::Replacement replacement(calls);
        commitPair(flat, tilt);
        ADD_FAILURE() << "committed";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.file(), flat);
        EXPECT_EQ(e.reason(),
                  QStringLiteral("cannot be replaced: the file system can neither swap nor link "
                                 "files here, and its old file could not be renamed aside to be "
                                 "kept: Permission denied; nothing was replaced"));
    }
    EXPECT_EQ(folderEntries(dir.path()), before);
    EXPECT_EQ(readBytes(flat), oldBytes);
    EXPECT_EQ(readBytes(tilt), oldBytes);
#endif
}

// Temporary files of this form left by saves that were killed go at the next
// save of the same target, under the lock on the folder; another user's, one
// that a running save holds locked, and anything else stay.
TEST(PairCommit, LeftoversOfKilledSavesOfTheTargetsGo) {
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    const QStringList dead = {".flat.bmp.tessarine-AbC123", ".tilt.bmp.tessarine-Zz9999"};
    QStringList staying = {".flat.bmp.tessarine-Held01",  ".flat.bmp.tessarine-abc",
                           ".flat.bmp.tessarine-ab$123",  "flat.bmp.Ab12Cd",
                           ".other.bmp.tessarine-AbC123", ".tilt.bmp.tessarine-Link12"};
    for (const QString& name : dead + staying.mid(0, 5)) {
        fixtures::writeBytes(dir.filePath(name), oldBytes);
    }
#ifdef _WIN32
    // Links are not made here (Wine 8 makes none), nor files of another
    // user. A running save's is one it holds open.
    staying.removeLast();
    const HANDLE held = CreateFileW(
        reinterpret_cast<const wchar_t*>(dir.filePath(staying[0]).utf16()), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    commitPair(flat, tilt);
    CloseHandle(held);
#else
    ASSERT_TRUE(QFile::link(dir.filePath(dead[0]), dir.filePath(staying[5])));
    if (geteuid() == 0) {
        const QString others = QStringLiteral(".tilt.bmp.tessarine-Other1");
        fixtures::writeBytes(dir.filePath(others), oldBytes);
        ASSERT_EQ(chown(QFile::encodeName(dir.filePath(others)).constData(), 65534, 65534), 0);
        staying.push_back(others);
    }
    // A running save's, locked as it holds it.
    const int held = open(QFile::encodeName(dir.filePath(staying[0])).constData(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    commitPair(flat, tilt);
    close(held);
#endif
    QStringList expected = staying + QStringList{"flat.bmp", "tilt.bmp"};
    expected.sort();
    QStringList found = folderEntries(dir.path());
    found.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(readBytes(flat), newBytes);
}

// Another program holds the lock on the folder and never lets go: the wait
// is told of after a second and given up after ten, nothing replaced. The
// clock is the file layer's, so the ten seconds pass at once.
std::int64_t fakeNanoseconds = 0;

#ifdef _WIN32
// The same clock on Windows: its milliseconds and pauses.
WinCalls timePassesAtOnce() {
    WinCalls calls = WinCalls::system;
    calls.getTickCount64 = [] { return ULONGLONG(fakeNanoseconds / 1'000'000); };
    calls.sleep = [](DWORD milliseconds) {
        fakeNanoseconds += std::int64_t(milliseconds) * 1'000'000;
    };
    return calls;
}
using TimeReplacement = WinCalls::Replacement;
#else
using TimeReplacement = FileCalls::Replacement;

FileCalls timePassesAtOnce() {
    FileCalls calls = FileCalls::system;
    calls.clockGettime = [](clockid_t, timespec* now) {
        now->tv_sec = time_t(fakeNanoseconds / 1'000'000'000);
        now->tv_nsec = long(fakeNanoseconds % 1'000'000'000);
        return 0;
    };
    calls.nanosleep = [](const timespec* pause, timespec*) {
        fakeNanoseconds += std::int64_t(pause->tv_sec) * 1'000'000'000 + pause->tv_nsec;
        return 0;
    };
    return calls;
}
#endif

TEST(PairCommit, ALockHeldElsewhereIsToldOfAfterASecondAndGivenUpAfterTen) {
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    fixtures::writeBytes(flat, oldBytes);
    fixtures::writeBytes(tilt, oldBytes);
    // A rival run's lock, on the folder's lock file.
#ifdef _WIN32
    const HANDLE held = CreateFileW(
        reinterpret_cast<const wchar_t*>(dir.filePath(QLatin1String(PairCommit::lockName)).utf16()),
        GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    ASSERT_TRUE(
        LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
#else
    const int held =
        open(QFile::encodeName(dir.filePath(QLatin1String(PairCommit::lockName))).constData(),
             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
#endif
    fakeNanoseconds = 0;
    std::vector<std::pair<std::int64_t, QString>> notices;
    QString reason;
    try {
        const TimeReplacement replacement(timePassesAtOnce());
        commitPair(flat, tilt, [&notices](const QString& message) {
            notices.emplace_back(fakeNanoseconds, message);
        });
        ADD_FAILURE() << "committed";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.file(), flat);
        reason = e.reason();
    }
    // The rival lets go of its lock file, as a run does once done.
#ifdef _WIN32
    CloseHandle(held);
    ASSERT_TRUE(QFile::remove(dir.filePath(QLatin1String(PairCommit::lockName))));
#else
    ASSERT_EQ(
        unlink(QFile::encodeName(dir.filePath(QLatin1String(PairCommit::lockName))).constData()),
        0);
    close(held);
#endif
    ASSERT_EQ(notices.size(), 1u);
    // The folder as the system writes paths (with backslashes on Windows).
    const QString shown = fixtures::nativePaths(dir.path());
    EXPECT_EQ(notices[0].second, QStringLiteral("another program holds the lock on ") + shown);
    EXPECT_GE(notices[0].first, 1'000'000'000);
    EXPECT_LT(notices[0].first, 1'010'000'000);
    EXPECT_EQ(reason, QStringLiteral("another program has held the lock on ") + shown +
                          QStringLiteral(" for 10 seconds; nothing was replaced"));
    EXPECT_GE(fakeNanoseconds, 10'000'000'000);
    EXPECT_LT(fakeNanoseconds, 10'010'000'000);
    EXPECT_EQ(readBytes(flat), oldBytes);
    EXPECT_EQ(readBytes(tilt), oldBytes);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"flat.bmp", "tilt.bmp"}));
}

// Whoever can read a folder can lock it, but the commit's lock is its own
// file, which only its owner may open: a lock on the folder itself stalls
// nothing, and the lock file goes with the commit.
TEST(PairCommit, ALockOnTheFolderItselfStallsNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "flock on a folder is POSIX's";
#else
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    const int held = open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    fakeNanoseconds = 0;
    std::vector<QString> notices;
    {
        const FileCalls::Replacement replacement(timePassesAtOnce());
        commitPair(flat, tilt, [&notices](const QString& message) { notices.push_back(message); });
    }
    close(held);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(fakeNanoseconds, 0);
    EXPECT_EQ(readBytes(tilt), newBytes);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"flat.bmp", "tilt.bmp"}));
#endif
}

// A lock file that is no regular file of this user's own refuses the commit
// before anything is replaced; it stays, as whoever put it there left it.
TEST(PairCommit, ALockFileThatIsNotTheUsersOwnRefusesTheCommit) {
#ifdef _WIN32
    GTEST_SKIP()
        << "a FIFO under the lock file's name is POSIX's; a folder there is WindowsPair's row";
#else
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    fixtures::writeBytes(flat, oldBytes);
    fixtures::writeBytes(tilt, oldBytes);
    const QByteArray lock = QFile::encodeName(dir.filePath(QLatin1String(PairCommit::lockName)));
    ASSERT_EQ(mkfifo(lock.constData(), 0666), 0);
    const QStringList before = folderEntries(dir.path());
    try {
        commitPair(flat, tilt);
        ADD_FAILURE() << "committed";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.file(), flat);
        EXPECT_EQ(e.reason(), QStringLiteral("cannot lock its folder: ") + QFile::decodeName(lock) +
                                  QStringLiteral(" is not a regular file"));
    }
    EXPECT_EQ(folderEntries(dir.path()), before);
    EXPECT_EQ(readBytes(flat), oldBytes);
#endif
}

}  // namespace
