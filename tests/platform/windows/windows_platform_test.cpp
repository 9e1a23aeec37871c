// SPDX-License-Identifier: MIT
// The Windows implementation's own promises, on real files in a temporary
// folder: a target or new file another program holds (waited for by the
// command line's rule, at once refused by the window's), the steps that fail
// through the table of calls (WinCalls), the pair's backup of its first old
// file, the folder's lock, the console's stops and a worker that dies.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/entry_identity.h"
#include "platform/interruption.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"
#include "platform/process_pool.h"
#include "platform/windows/win_calls.h"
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

// Time that passes at once, through the table: the clock moves by what each
// wait asks, and whatever is due by then happens (a holder lets go).
class InstantTime {
public:
    InstantTime() {
        now = 0;
        due = nullptr;
        WinCalls calls = WinCalls::current();
        calls.getTickCount64 = [] { return now; };
        calls.sleep = [](DWORD milliseconds) { pass(milliseconds); };
        calls.waitForSingleObject = [](HANDLE, DWORD milliseconds) -> DWORD {
            pass(milliseconds);
            return WAIT_TIMEOUT;
        };
        replacement_.emplace(calls);
    }
    ULONGLONG elapsed() const { return now; }
    // what runs once at least at milliseconds have passed.
    void at(ULONGLONG milliseconds, std::function<void()> what) {
        dueAt = milliseconds;
        due = std::make_unique<std::function<void()>>(std::move(what));
    }

private:
    static void pass(DWORD milliseconds) {
        now += milliseconds;
        if (due && now >= dueAt) std::exchange(due, nullptr)->operator()();
    }
    static inline ULONGLONG now = 0;
    static inline ULONGLONG dueAt = 0;
    static inline std::unique_ptr<std::function<void()>> due;
    std::optional<WinCalls::Replacement> replacement_;
};

// A program's rule for held files while it lives, the default's back after.
class HeldFileRule {
public:
    explicit HeldFileRule(const PairCommit::HeldFileWait& wait) {
        PairCommit::waitForHeldFiles(wait);
    }
    ~HeldFileRule() { PairCommit::waitForHeldFiles({}); }
};

// The command line's rule (AssembleCommand): ten seconds, told after one.
constexpr PairCommit::HeldFileWait commandLineRule{10'000, 1'000};

struct PairFolder {
    QTemporaryDir dir;
    QString flat = dir.filePath(QStringLiteral("flat.bmp"));
    QString tilt = dir.filePath(QStringLiteral("tilt.bmp"));
    QStringList names() const { return namesIn(dir.path()); }
};

// A target held by a viewer all along: the command line waits its ten
// seconds, told once after the first, then fails naming the holder, with
// nothing replaced.
TEST(WindowsHeldFile, CommandLineWaitsThenFailsNamingTheHolder) {
    PairFolder folder;
    put(folder.flat, "old flat");
    put(folder.tilt, "old tilt");
    const HeldFileRule rule(commandLineRule);
    const InstantTime time;
    Holder viewer(folder.tilt, FILE_SHARE_READ);
    ASSERT_TRUE(viewer.isOpen());
    QStringList notices;
    {
        AtomicFile first(folder.flat);
        AtomicFile second(folder.tilt);
        first.write("new flat");
        second.write("new tilt");
        try {
            PairCommit::commitAll({&first, &second}, {},
                                  [&](const QString& notice) { notices << notice; });
            ADD_FAILURE() << "a held target was replaced";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), folder.tilt);
            EXPECT_TRUE(e.reason().contains(QStringLiteral("another program holds the file open")))
                << e.message().toStdString();
        }
    }
    EXPECT_GE(time.elapsed(), ULONGLONG(commandLineRule.giveUpAfterMs));
    EXPECT_LT(time.elapsed(), ULONGLONG(commandLineRule.giveUpAfterMs) + 1'000);
    ASSERT_EQ(notices.size(), 1) << notices.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("another program holds ")));
    EXPECT_TRUE(notices[0].contains(QStringLiteral("tilt.bmp")));
    viewer.release();
    EXPECT_EQ(contentOf(folder.flat), "old flat");
    EXPECT_EQ(contentOf(folder.tilt), "old tilt");
    EXPECT_EQ(folder.names(),
              (QStringList{QStringLiteral("flat.bmp"), QStringLiteral("tilt.bmp")}));
}

// The viewer lets go within the wait: the pair goes in place whole.
TEST(WindowsHeldFile, CommandLineGoesOnOnceTheHolderLetsGo) {
    PairFolder folder;
    put(folder.flat, "old flat");
    put(folder.tilt, "old tilt");
    const HeldFileRule rule(commandLineRule);
    InstantTime time;
    Holder viewer(folder.flat, FILE_SHARE_READ);
    ASSERT_TRUE(viewer.isOpen());
    time.at(3'000, [&] { viewer.release(); });
    QStringList notices;
    {
        AtomicFile first(folder.flat);
        AtomicFile second(folder.tilt);
        first.write("new flat");
        second.write("new tilt");
        PairCommit::commitAll({&first, &second}, {},
                              [&](const QString& notice) { notices << notice; });
    }
    EXPECT_GE(time.elapsed(), 3'000u);
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(contentOf(folder.flat), "new flat");
    EXPECT_EQ(contentOf(folder.tilt), "new tilt");
    EXPECT_EQ(folder.names(),
              (QStringList{QStringLiteral("flat.bmp"), QStringLiteral("tilt.bmp")}));
}

// A virus scanner opens the new file just as it is named: held too, and
// waited for alike.
TEST(WindowsHeldFile, NewFileHeldByAScannerIsWaitedFor) {
    PairFolder folder;
    put(folder.tilt, "old tilt");
    const HeldFileRule rule(commandLineRule);
    InstantTime time;
    std::unique_ptr<Holder> scanner;
    const auto scan = [&] {
        if (scanner) return;
        for (const QString& name : folder.names()) {
            if (name.startsWith(QStringLiteral(".tilt.bmp."))) {
                scanner = std::make_unique<Holder>(folder.dir.filePath(name), FILE_SHARE_READ);
            }
        }
        ASSERT_TRUE(scanner && scanner->isOpen());
        time.at(1'500, [&] { scanner->release(); });
    };
    {
        AtomicFile first(folder.flat);
        AtomicFile second(folder.tilt);
        first.write("new flat");
        second.write("new tilt");
        PairCommit::commitAll({&first, &second}, scan, {});
    }
    EXPECT_GE(time.elapsed(), 1'500u);
    EXPECT_EQ(contentOf(folder.flat), "new flat");
    EXPECT_EQ(contentOf(folder.tilt), "new tilt");
    EXPECT_EQ(folder.names(),
              (QStringList{QStringLiteral("flat.bmp"), QStringLiteral("tilt.bmp")}));
}

// The window's Save waits for nothing: the held target fails it at once,
// with no notice, in its failure block.
TEST(WindowsHeldFile, WindowsSaveFailsAtOnce) {
    PairFolder folder;
    put(folder.flat, "old flat");
    const InstantTime time;
    Holder viewer(folder.flat, FILE_SHARE_READ);
    ASSERT_TRUE(viewer.isOpen());
    EXPECT_THROW(AtomicFile::save(folder.flat, "new flat"), PlatformError);
    AtomicFile first(folder.flat);
    AtomicFile second(folder.tilt);
    first.write("new flat");
    second.write("new tilt");
    QStringList notices;
    try {
        PairCommit::commitAll({&first, &second}, {},
                              [&](const QString& notice) { notices << notice; });
        ADD_FAILURE() << "a held target was replaced";
    } catch (const PlatformError& e) {
        EXPECT_TRUE(e.reason().contains(QStringLiteral("another program holds the file open")))
            << e.message().toStdString();
    }
    EXPECT_EQ(time.elapsed(), 0u);
    EXPECT_TRUE(notices.isEmpty());
    viewer.release();
    EXPECT_EQ(contentOf(folder.flat), "old flat");
    EXPECT_EQ(contentOf(folder.tilt), "(missing)");
}

// What the folder held when the second target's rename came, and whether
// that rename is made to fail, through the table.
struct SecondRename {
    static inline QString folder;
    static inline bool fails = false;
    static inline QStringList namesSeen;
    static inline QByteArray firstSeen;
    static inline QByteArray backupSeen;

    static BOOL WINAPI moveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
        if (QString::fromWCharArray(to).endsWith(QStringLiteral("\\tilt.bmp"))) {
            namesSeen = namesIn(folder);
            firstSeen = contentOf(folder + QStringLiteral("/flat.bmp"));
            for (const QString& name : namesSeen) {
                if (name.startsWith(QStringLiteral(".flat.bmp."))) {
                    backupSeen = contentOf(folder + QLatin1Char('/') + name);
                }
            }
            if (fails) {
                SetLastError(ERROR_IO_DEVICE);
                return FALSE;
            }
        }
        return WinCalls::system.moveFileEx(from, to, flags);
    }
};

class WindowsBackup : public ::testing::TestWithParam<bool> {};

// The first target is replaced keeping its old file under a backup name
// until the second is in place: dropped once it is, put back when the
// second fails.
TEST_P(WindowsBackup, KeptUntilTheSecondIsInPlace) {
    PairFolder folder;
    put(folder.flat, "old flat");
    put(folder.tilt, "old tilt");
    SecondRename::folder = folder.dir.path();
    SecondRename::fails = GetParam();
    SecondRename::namesSeen.clear();
    SecondRename::backupSeen.clear();
    {
        WinCalls calls = WinCalls::current();
        calls.moveFileEx = SecondRename::moveFile;
        const WinCalls::Replacement replacement(calls);
        AtomicFile first(folder.flat);
        AtomicFile second(folder.tilt);
        first.write("new flat");
        second.write("new tilt");
        if (SecondRename::fails) {
            try {
                PairCommit::commitAll({&first, &second});
                ADD_FAILURE() << "committed past a failed rename";
            } catch (const PlatformError& e) {
                EXPECT_EQ(e.file(), folder.tilt);
                EXPECT_TRUE(e.reason().contains(PlatformError::systemReason(EIO)))
                    << e.message().toStdString();
                EXPECT_TRUE(e.reason().contains(QStringLiteral("nothing was replaced")))
                    << e.message().toStdString();
            }
        } else {
            PairCommit::commitAll({&first, &second});
        }
    }
    EXPECT_EQ(SecondRename::firstSeen, "new flat");
    EXPECT_EQ(SecondRename::backupSeen, "old flat")
        << SecondRename::namesSeen.join(' ').toStdString();
    EXPECT_EQ(contentOf(folder.flat), GetParam() ? "old flat" : "new flat");
    EXPECT_EQ(contentOf(folder.tilt), GetParam() ? "old tilt" : "new tilt");
    EXPECT_EQ(folder.names(),
              (QStringList{QStringLiteral("flat.bmp"), QStringLiteral("tilt.bmp")}));
}

INSTANTIATE_TEST_SUITE_P(SecondRename, WindowsBackup, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& fails) {
                             return fails.param ? "Fails" : "Succeeds";
                         });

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

// A console stop and the signal a POSIX run would have had for it.
struct ConsoleStop {
    const char* event;
    int signal;
};

void PrintTo(const ConsoleStop& stop, std::ostream* out) { *out << stop.event; }

class WindowsStop : public ::testing::TestWithParam<ConsoleStop> {};

// The child's output and its exit code, once it has ended.
struct ChildEnd {
    QByteArray output;
    DWORD code = 0;
};

// Runs the stop's child in a console of its own (CREATE_NO_WINDOW gives it
// one with no window to show), its output through a pipe.
std::optional<ChildEnd> runStopChild(const char* event, const QString& folder) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return std::nullopt;
    QString program = QString::fromWCharArray(self, int(length));
    program = program.left(program.lastIndexOf(QLatin1Char('\\')) + 1) +
              QStringLiteral("platform_windows_stop_child.exe");
    std::wstring commandLine =
        (QStringLiteral("\"%1\" %2 \"%3\"")
             .arg(program, QLatin1String(event), QDir::toNativeSeparators(folder)))
            .toStdWString();
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherited, 0)) return std::nullopt;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    PROCESS_INFORMATION process{};
    const bool started =
        CreateProcessW(reinterpret_cast<const wchar_t*>(program.utf16()), commandLine.data(),
                       nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process) != 0;
    CloseHandle(write);
    if (!started) {
        CloseHandle(read);
        return std::nullopt;
    }
    ChildEnd end;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        end.output.append(buffer, qsizetype(got));
    }
    CloseHandle(read);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &end.code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return end;
}

// Ctrl+C, Ctrl+Break and the console's closing stop a run as SIGINT, a
// break and a hang-up do on POSIX: noted, the pair about to be put in place
// stays out whole, and the run ends as Ctrl+C ends a console program.
TEST_P(WindowsStop, StopsTheRunWithThePairLeftOut) {
    PairFolder folder;
    put(folder.flat, "old flat");
    const std::optional<ChildEnd> end = runStopChild(GetParam().event, folder.dir.path());
    ASSERT_TRUE(end) << "the child could not be started";
    if (end->output.startsWith("refused")) {
        // Wine 8 refuses GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) with
        // ERROR_INVALID_HANDLE; break-to-handler gives the handler the same.
        GTEST_SKIP() << "the console refuses to send " << GetParam().event << ": "
                     << end->output.trimmed().toStdString();
    }
    EXPECT_EQ(end->output.trimmed(), "stopped by " + QByteArray::number(GetParam().signal));
    EXPECT_EQ(end->code, DWORD(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(contentOf(folder.flat), "old flat");
    EXPECT_EQ(folder.names(), QStringList{QStringLiteral("flat.bmp")});
}

INSTANTIATE_TEST_SUITE_P(Events, WindowsStop,
                         ::testing::Values(ConsoleStop{"ctrl-c", SIGINT},
                                           ConsoleStop{"ctrl-break", SIGBREAK},
                                           ConsoleStop{"break-to-handler", SIGBREAK},
                                           // A hang-up: SIGHUP's number.
                                           ConsoleStop{"close", 1}),
                         [](const ::testing::TestParamInfo<ConsoleStop>& stop) {
                             std::string name = stop.param.event;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
