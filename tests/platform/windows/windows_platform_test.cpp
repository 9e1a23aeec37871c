// SPDX-License-Identifier: MIT
// The Windows implementation's own promises, on real files in a temporary
// folder: a target another program holds, a pair put back when its second
// file cannot be put in place, the folder's lock, the console's stop and a
// worker that dies.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <csignal>
#include <set>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/entry_identity.h"
#include "platform/interruption.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"
#include "platform/process_pool.h"
#include "support/file_faults.h"

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "(missing)";
    return file.readAll();
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Another program's handle on a file, sharing what such a program shares.
class Holder {
public:
    Holder(const QString& path, DWORD share)
        : handle_(CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ, share,
                              nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

TEST(WindowsSave, ReplacesTheTargetAndLeavesNothingBeside) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("flat.bmp"));
    put(target, "old");
    AtomicFile::save(target, "new");
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("flat.bmp")});
}

TEST(WindowsSave, UncommittedFileGoesWithItsHandle) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("flat.bmp"));
    {
        AtomicFile file(target);
        file.write("never committed");
        file.prepare();
    }
    EXPECT_TRUE(namesIn(dir.path()).isEmpty());
}

// An image viewer holds the file without sharing its deletion: the replace
// fails with its sharing error, and the file is as it was.
TEST(WindowsSave, TargetHeldByAnotherProgramIsNotReplaced) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("flat.bmp"));
    put(target, "old");
    Holder viewer(target, FILE_SHARE_READ);
    ASSERT_TRUE(viewer.isOpen());
    try {
        AtomicFile::save(target, "new");
        ADD_FAILURE() << "a held target was replaced";
    } catch (const PlatformError& e) {
        EXPECT_TRUE(e.reason().contains(QStringLiteral("another program holds the file open")))
            << e.message().toStdString();
    }
    viewer.release();
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("flat.bmp")});
}

// A step of the save that the system fails, through its table of calls:
// the save fails naming the target, and nothing is replaced or left beside.
class WindowsSaveFault : public ::testing::TestWithParam<fixtures::SystemStep> {};

TEST_P(WindowsSaveFault, FailsTheSaveWithNothingReplaced) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("flat.bmp"));
    put(target, "old");
    {
        const fixtures::SystemFault fault(GetParam());
        try {
            AtomicFile::save(target, "new");
            ADD_FAILURE() << "saved through a failing step";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), target);
            EXPECT_TRUE(e.reason().contains(PlatformError::systemReason(EIO)))
                << e.message().toStdString();
        }
        EXPECT_GE(fault.failed(), 1);
    }
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("flat.bmp")});
}

TEST_P(WindowsSaveFault, FailsThePairWithNothingReplaced) {
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    put(flat, "old flat");
    put(tilt, "old tilt");
    {
        AtomicFile first(flat);
        AtomicFile second(tilt);
        const fixtures::SystemFault fault(GetParam());
        EXPECT_THROW(
            {
                first.write("new flat");
                second.write("new tilt");
                PairCommit::prepareAll({&first, &second});
                PairCommit::commitAll({&first, &second});
            },
            PlatformError);
    }
    EXPECT_EQ(contentOf(flat), "old flat");
    EXPECT_EQ(contentOf(tilt), "old tilt");
    EXPECT_EQ(namesIn(dir.path()),
              (QStringList{QStringLiteral("flat.bmp"), QStringLiteral("tilt.bmp")}));
}

INSTANTIATE_TEST_SUITE_P(Steps, WindowsSaveFault,
                         ::testing::Values(fixtures::SystemStep::Sync,
                                           fixtures::SystemStep::Replace,
                                           fixtures::SystemStep::Close,
                                           fixtures::SystemStep::Write),
                         [](const ::testing::TestParamInfo<fixtures::SystemStep>& step) {
                             switch (step.param) {
                                 case fixtures::SystemStep::Sync:
                                     return "FlushFileBuffers";
                                 case fixtures::SystemStep::Replace:
                                     return "Replace";
                                 case fixtures::SystemStep::Close:
                                     return "Close";
                                 case fixtures::SystemStep::Write:
                                     return "WriteFile";
                             }
                             return "Unknown";
                         });

// Writes that stop part of the way (a full disk) fail the save: the short
// write is an error, not a shorter file.
TEST(WindowsSave, WriteStoppedPartWayIsNotSaved) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("flat.bmp"));
    put(target, "old");
    {
        const fixtures::WriteLimit limit(2);
        try {
            AtomicFile::save(target, "new bytes");
            ADD_FAILURE() << "saved a file cut short";
        } catch (const PlatformError& e) {
            EXPECT_TRUE(e.reason().contains(PlatformError::systemReason(ENOSPC)))
                << e.message().toStdString();
        }
    }
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("flat.bmp")});
}

// The first target is replaced with a backup name; when the second cannot be
// put in place, the first's old file comes back.
TEST(WindowsPair, SecondHeldPutsTheFirstBack) {
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    put(flat, "old flat");
    put(tilt, "old tilt");
    AtomicFile first(flat);
    AtomicFile second(tilt);
    first.write("new flat");
    second.write("new tilt");
    Holder viewer(tilt, FILE_SHARE_READ);
    ASSERT_TRUE(viewer.isOpen());
    EXPECT_THROW(PairCommit::commitAll({&first, &second}), PlatformError);
    viewer.release();
    EXPECT_EQ(contentOf(flat), "old flat");
    EXPECT_EQ(contentOf(tilt), "old tilt");
}

TEST(WindowsPair, BothInPlaceAndNoBackupLeft) {
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    put(flat, "old flat");
    AtomicFile first(flat);
    AtomicFile second(tilt);
    first.write("new flat");
    second.write("new tilt");
    PairCommit::commitAll({&first, &second});
    EXPECT_EQ(contentOf(flat), "new flat");
    EXPECT_EQ(contentOf(tilt), "new tilt");
    EXPECT_EQ(namesIn(dir.path()),
              (QStringList{QStringLiteral("flat.bmp"), QStringLiteral("tilt.bmp")}));
}

// A rival run holds the folder's lock file: the commit tells after a second,
// and goes on once the rival lets go.
TEST(WindowsPair, WaitsForARivalsLock) {
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    AtomicFile first(flat);
    AtomicFile second(tilt);
    first.write("flat");
    second.write("tilt");
    // The lock file of the folder, opened as a rival run opens it.
    const QString lockPath = dir.filePath(QString::fromLatin1(PairCommit::lockName));
    const HANDLE rival = CreateFileW(reinterpret_cast<const wchar_t*>(lockPath.utf16()),
                                     GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(rival, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    ASSERT_TRUE(
        LockFileEx(rival, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    QStringList notices;
    PairCommit::commitAll({&first, &second}, {}, [&](const QString& notice) {
        notices << notice;
        OVERLAPPED from{};
        UnlockFileEx(rival, 0, 1, 0, &from);
    });
    CloseHandle(rival);
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(contentOf(flat), "flat");
    EXPECT_EQ(contentOf(tilt), "tilt");
    // The lock file goes with the commit that held it last.
    EXPECT_EQ(namesIn(dir.path()), QStringList({"flat.bmp", "tilt.bmp"}));
}

// Something else under the lock file's name (a folder here) refuses the
// commit before anything is replaced.
TEST(WindowsPair, LockNameThatIsNoFileRefusesTheCommit) {
    QTemporaryDir dir;
    const QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    put(flat, "old flat");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromLatin1(PairCommit::lockName)));
    AtomicFile first(flat);
    AtomicFile second(tilt);
    first.write("flat");
    second.write("tilt");
    try {
        PairCommit::commitAll({&first, &second});
        FAIL() << "committed past a lock name that is a folder";
    } catch (const PlatformError& e) {
        EXPECT_TRUE(e.reason().contains(QStringLiteral("is not a regular file")))
            << e.message().toStdString();
    }
    EXPECT_EQ(contentOf(flat), "old flat");
    EXPECT_EQ(contentOf(tilt), "(missing)");
}

// Every item is finished once; the one whose worker dies is lost alone.
TEST(WindowsPool, WorkerThatDiesLosesOnlyItsItem) {
    std::set<qsizetype> done;
    std::set<qsizetype> lost;
    ProcessPool::Tasks tasks;
    tasks.work = [](qsizetype item) {
        if (item == 1) TerminateProcess(GetCurrentProcess(), 3);
        return QByteArray::number(item * 10);
    };
    tasks.done = [&](qsizetype item, QByteArray result) {
        EXPECT_EQ(result, QByteArray::number(item * 10));
        done.insert(item);
    };
    tasks.lost = [&](qsizetype item, const ProcessPool::Loss& loss) {
        EXPECT_EQ(loss.kind, ProcessPool::Loss::Kind::Ended);
        const ProcessPool::Ending ending = ProcessPool::endingOf(loss.waitStatus);
        EXPECT_EQ(ending.kind, ProcessPool::Ending::Kind::Exited);
        EXPECT_EQ(ending.number, 3);
        lost.insert(item);
    };
    tasks.stopped = [](qsizetype, int) { ADD_FAILURE() << "nothing stops this pool"; };
    ProcessPool::run(2, 4, tasks);
    EXPECT_EQ(done, (std::set<qsizetype>{0, 2, 3}));
    EXPECT_EQ(lost, (std::set<qsizetype>{1}));
}

// Ctrl+C to this console is noted as SIGINT, and the process lives on.
TEST(WindowsStop, CtrlCIsNotedAsSigint) {
    Interruption::catchSignals();
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        GTEST_SKIP() << "no console to send Ctrl+C to";
    }
    // The handler runs in a thread of its own: its note is waited for.
    for (int i = 0; i < 100000 && Interruption::caught() == 0; ++i) std::this_thread::yield();
    EXPECT_EQ(Interruption::caught(), SIGINT);
}

}  // namespace
