// SPDX-License-Identifier: MIT
// FolderCreation: each folder it makes lasts, its parent synced once it is
// made; what it cannot make is an error naming the path.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <string>
#include <vector>

#include "platform/folder_creation.h"
#include "platform/platform_error.h"
#ifdef _WIN32
#include "platform/windows/win_calls.h"
#else
#include "platform/posix/file_calls.h"
#endif
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"

namespace {

#ifdef _WIN32
// Windows cannot flush a folder (NTFS journals its entries itself): the
// folders made are made, and nothing is synced. A folder's creation is
// failed through the table as mkdirat's is on POSIX.
using SystemCalls = WinCalls;
using MakeFolder = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
const MakeFolder systemMakeFolder = WinCalls::system.createDirectory;

WinCalls recordingSyncs() { return WinCalls::system; }

void setMakeFolder(WinCalls& calls, MakeFolder make) { calls.createDirectory = make; }

BOOL WINAPI noRoom(LPCWSTR, LPSECURITY_ATTRIBUTES) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

BOOL WINAPI fileMadeMeanwhile(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
}

BOOL WINAPI folderMadeMeanwhile(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    WinCalls::system.createDirectory(path, security);
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
}

bool foldersAreSynced() { return false; }
#else
using SystemCalls = FileCalls;
using MakeFolder = int (*)(int, const char*, mode_t);
const MakeFolder systemMakeFolder = FileCalls::system.mkdirat;

bool foldersAreSynced() { return true; }
#endif

// The folders synced, by path, and whether the sync fails.
std::vector<QString>& synced() {
    static std::vector<QString> paths;
    return paths;
}
bool syncFails = false;

#ifndef _WIN32
void setMakeFolder(FileCalls& calls, MakeFolder make) { calls.mkdirat = make; }

int noRoom(int, const char*, mode_t) {
    errno = ENOSPC;
    return -1;
}

// Something else of that name came meanwhile: as good as a folder only if
// it is one.
int fileMadeMeanwhile(int folder, const char* name, mode_t) {
    const int fd = FileCalls::system.openat(folder, name, O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) ::close(fd);
    errno = EEXIST;
    return -1;
}

int folderMadeMeanwhile(int folder, const char* name, mode_t mode) {
    FileCalls::system.mkdirat(folder, name, mode);
    errno = EEXIST;
    return -1;
}

FileCalls recordingSyncs() {
    FileCalls calls = FileCalls::system;
    calls.fsync = [](int fd) {
        char path[PATH_MAX];
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = readlink(self.constData(), path, sizeof path);
        synced().push_back(QFile::decodeName(QByteArray(path, n > 0 ? qsizetype(n) : 0)));
        if (syncFails) {
            errno = EIO;
            return -1;
        }
        return FileCalls::system.fsync(fd);
    };
    return calls;
}
#endif

TEST(FolderCreation, EachMissingFolderIsMadeAndItsParentSynced) {
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    synced().clear();
    syncFails = false;
    {
        const SystemCalls::Replacement replacement(recordingSyncs());
        FolderCreation::createFolders(root + QStringLiteral("/a/b/c/"));
        // Made already: nothing to do.
        FolderCreation::createFolders(root + QStringLiteral("/a/b"));
    }
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/a/b/c")).isDir());
    if (foldersAreSynced()) {
        EXPECT_EQ(synced(), (std::vector<QString>{root, root + QStringLiteral("/a"),
                                                  root + QStringLiteral("/a/b")}));
    }
}

// The folders are the user's to share: their mode is what the umask leaves,
// as mkdir -p would make them, not a mode of our own.
TEST(FolderCreation, EachFolderMadeHasTheModeTheUmaskLeaves) {
#ifdef _WIN32
    GTEST_SKIP() << "the umask and a folder's mode bits are POSIX's";
#else
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    for (const mode_t mask : {mode_t(002), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const QString top = root + QStringLiteral("/mask%1").arg(mask, 3, 8, QLatin1Char('0'));
        const mode_t before = umask(mask);
        FolderCreation::createFolders(top + QStringLiteral("/a/b"));
        umask(before);
        for (const QString& made :
             {top, top + QStringLiteral("/a"), top + QStringLiteral("/a/b")}) {
            struct stat st{};
            ASSERT_EQ(stat(QFile::encodeName(made).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask) << made.toStdString();
        }
    }
#endif
}

TEST(FolderCreation, WhatCannotBeMadeOrSyncedIsAnError) {
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    fixtures::writeBytes(root + QStringLiteral("/file"), "not a folder");
    struct Row {
        const char* name;
        QString path;
        bool syncFails;
        QString reason;
        MakeFolder makeFolder = systemMakeFolder;
    };
    std::vector<Row> rows = {
        {"a file on the way", root + QStringLiteral("/file/out"), false,
         QStringLiteral("Not a directory")},
        {"no room for it", root + QStringLiteral("/full/out"), false,
         PlatformError::systemReason(ENOSPC), noRoom},
        {"a file made meanwhile", root + QStringLiteral("/raced"), false,
         PlatformError::systemReason(EEXIST), fileMadeMeanwhile},
    };
    // Only POSIX syncs the folder that holds a new one.
    if (foldersAreSynced()) {
        rows.push_back({"the sync fails", root + QStringLiteral("/new/out"), true,
                        root + QStringLiteral(" could not be synced: Input/output error")});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        syncFails = row.syncFails;
        try {
            auto calls = recordingSyncs();
            setMakeFolder(calls, row.makeFolder);
            const SystemCalls::Replacement replacement(calls);
            FolderCreation::createFolders(row.path);
            ADD_FAILURE() << "made";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), row.path);
            EXPECT_EQ(e.reason(), row.reason);
        }
    }
    syncFails = false;
}

// A folder that someone else made meanwhile is as good as one made here, and
// its parent is synced all the same.
TEST(FolderCreation, AFolderMadeMeanwhileServes) {
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    synced().clear();
    syncFails = false;
    auto calls = recordingSyncs();
    setMakeFolder(calls, folderMadeMeanwhile);
    {
        const SystemCalls::Replacement replacement(calls);
        FolderCreation::createFolders(root + QStringLiteral("/a/b"));
    }
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/a/b")).isDir());
    if (foldersAreSynced()) {
        EXPECT_EQ(synced(), (std::vector<QString>{root, root + QStringLiteral("/a")}));
    }
}

}  // namespace
