// SPDX-License-Identifier: MIT
// PairCommit: several files' commit locks each folder once around
// back-to-back renames, and goes on without the locks where the file system
// refuses them.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "output/pair_commit.h"
#include "platform/atomic_file.h"
#include "platform/file_calls.h"
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"

namespace {

// The two contents differ in text and length, so files swapped or cut short by a commit would
// show.
const QByteArray oldBytes("the file as it was");
const QByteArray newBytes("the new file, longer than the old one");

using fixtures::folderEntries;
using fixtures::readBytes;

// Every call a commit makes, in order; locks and syncs name their folder by
// its inode, renames their target.
std::vector<std::string>& callLog() {
    // Shared by the replaced calls, which capture nothing, and by logged(). It outlives each test,
    // so it has to be cleared before a recording.
    static std::vector<std::string> log;
    return log;
}

// Two paths to one folder give the same inode, which is how a folder reached through a link is
// known to be the same. If fstat fails, the zeroed struct gives "0".
std::string inodeOf(int fd) {
    struct stat st{};
    fstat(fd, &st);
    return std::to_string(st.st_ino);
}

// stat follows symbolic links, so a link to a folder gives the folder's own inode.
std::string inodeOf(const QString& path) {
    struct stat st{};
    stat(QFile::encodeName(path).constData(), &st);
    return std::to_string(st.st_ino);
}

// Starts from the system's calls and wraps the ones a commit is judged by. Each wrapper notes the
// call and then passes it on, so the files are really written, and a call that fails is in the log
// too. Calls not replaced here leave no trace.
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
    calls.fdatasync = [](int fd) {
        callLog().push_back("datasync");
        return FileCalls::system.fdatasync(fd);
    };
    calls.close = [](int fd) {
        callLog().push_back("close");
        return FileCalls::system.close(fd);
    };
    calls.linkat = [](int from, const char* old, int to, const char* name, int flags) {
        callLog().push_back("link");
        return FileCalls::system.linkat(from, old, to, name, flags);
    };
    calls.unlinkat = [](int folder, const char* path, int flags) {
        callLog().push_back("unlink");
        return FileCalls::system.unlinkat(folder, path, flags);
    };
    calls.flock = [](int fd, int operation) {
        // Whatever is not exactly LOCK_UN is logged as a lock, so a lock tried with extra flags
        // would count as well.
        callLog().push_back((operation == LOCK_UN ? "unlock " : "lock ") + inodeOf(fd));
        return FileCalls::system.flock(fd, operation);
    };
    calls.renameat = [](int from, const char* old, int to, const char* name) {
        callLog().push_back(std::string("rename ") + name);
        return FileCalls::system.renameat(from, old, to, name);
    };
    calls.fsync = [](int fd) {
        callLog().push_back("sync " + inodeOf(fd));
        return FileCalls::system.fsync(fd);
    };
    return calls;
}

// The entries of the log that start with prefix, and where the first of them is.
std::vector<std::string> logged(const std::string& prefix, std::size_t* first = nullptr) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < callLog().size(); ++i) {
        // Matches at the start of the entry only, so "lock " does not pick up "unlock " and "sync
        // " does not pick up "datasync".
        if (callLog()[i].rfind(prefix, 0) != 0) continue;
        // Written only when something matches; otherwise the caller's value stays as it was.
        if (first && found.empty()) *first = i;
        found.push_back(callLog()[i]);
    }
    return found;
}

// The targets are given as b, a, alias, so neither the order of the files nor their number can
// pass for the expected locks. Commits that take folders in one fixed order cannot each hold a
// folder the other is waiting for.
TEST(PairCommit, APairIsRenamedBackToBackWithEachFolderLockedOnceInInodeOrder) {
    QTemporaryDir dir;
    for (const char* folder : {"a", "b"}) ASSERT_TRUE(QDir(dir.path()).mkdir(folder));
    // Three targets, two folders: alias leads to a.
    ASSERT_TRUE(QFile::link(QStringLiteral("a"), dir.filePath(QStringLiteral("alias"))));
    std::string low = inodeOf(dir.filePath("a"));
    std::string high = inodeOf(dir.filePath("b"));
    // Compared as numbers, since as text "10" would come before "9".
    if (std::stoull(high) < std::stoull(low)) std::swap(low, high);

    callLog().clear();
    {
        // Declared before the files and so destroyed after them: whatever calls their destructors
        // make are still recorded.
        const FileCalls::Replacement replacement(recording());
        AtomicFile one(dir.filePath(QStringLiteral("b/one.bmp")));
        AtomicFile two(dir.filePath(QStringLiteral("a/two.bmp")));
        AtomicFile three(dir.filePath(QStringLiteral("alias/three.bmp")));
        for (AtomicFile* f : {&one, &two, &three}) f->write(newBytes);
        PairCommit::prepareAll({&one, &two, &three});
        PairCommit::commitAll({&one, &two, &three});
    }
    std::size_t firstLock = 0;
    std::size_t firstRename = 0;
    std::size_t firstUnlock = 0;
    std::size_t firstSync = 0;
    EXPECT_EQ(logged("lock ", &firstLock),
              (std::vector<std::string>{"lock " + low, "lock " + high}));
    EXPECT_EQ(logged("rename ", &firstRename),
              (std::vector<std::string>{"rename one.bmp", "rename two.bmp", "rename three.bmp"}));
    EXPECT_EQ(logged("unlock ", &firstUnlock),
              (std::vector<std::string>{"unlock " + low, "unlock " + high}));
    EXPECT_EQ(logged("sync ", &firstSync),
              (std::vector<std::string>{"sync " + low, "sync " + high}));
    // Every file is whole and named before the first lock; nothing comes
    // between the renames; the folders are synced once the locks are gone.
    std::size_t lastLink = 0;
    for (std::size_t i = 0; i < callLog().size(); ++i) {
        if (callLog()[i] == "link" || callLog()[i] == "datasync") lastLink = i;
    }
    EXPECT_LT(lastLink, firstLock);
    // With the first rename at place r, the others must be at r + 1 and r + 2 and the first unlock
    // at r + 3; another call in between would push the unlock further on.
    EXPECT_EQ(firstUnlock, firstRename + 3);
    EXPECT_GT(firstSync, firstUnlock);
    // Written through alias and read through a, which shows that the link led to the same folder.
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("a/three.bmp"))), newBytes);
}

TEST(PairCommit, APairIsCommittedWithoutALockWhereTheFileSystemRefusesIt) {
    QTemporaryDir dir;
    FileCalls calls = FileCalls::system;
    // Every lock fails as on a file system without flock support, while the other calls remain the
    // system's own.
    calls.flock = [](int, int) {
        errno = EOPNOTSUPP;
        return -1;
    };
    {
        const FileCalls::Replacement replacement(calls);
        AtomicFile flat(dir.filePath(QStringLiteral("flat.bmp")));
        AtomicFile tilt(dir.filePath(QStringLiteral("tilt.bmp")));
        flat.write(oldBytes);
        tilt.write(newBytes);
        // Called without prepareAll before it, unlike in the test above, so commitAll must also
        // manage with files that have only been written.
        PairCommit::commitAll({&flat, &tilt});
    }
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("flat.bmp"))), oldBytes);
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("tilt.bmp"))), newBytes);
    // Also checks that the commit leaves no further entry beside its two targets.
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"flat.bmp", "tilt.bmp"}));
}

}  // namespace
