// SPDX-License-Identifier: MIT
// ProcessPool with dummy items: every item finished exactly once, by its result,
// its worker's death, a worker that could not be started or a stopping signal.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <ostream>
#include <vector>

#include "platform/interruption.h"
#include "platform/process_pool.h"
#include "support/file_faults.h"
#include "support/qt_printers.h"

#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/windows/win_calls.h"

// On Windows a worker is this program started again (CreateProcessW) with the
// same command line, which CTest gives one case: it runs that case as far as
// ProcessPool::run, and serves its items there. The starts and pipes fail
// through WinCalls as fork and socketpair do through FileCalls.
namespace {

using Loss = ProcessPool::Loss;

QByteArray payload(qsizetype i) {
    return QByteArray(i * 7919 % 70000, char('a' + i % 26)) + QByteArray::number(i);
}

QString describe(const Loss& loss) {
    switch (loss.kind) {
        case Loss::Kind::NotStarted:
            return QStringLiteral("lost %1 %2").arg(QLatin1String(loss.call)).arg(loss.error);
        case Loss::Kind::Unread:
            return QStringLiteral("lost unread %1").arg(loss.error);
        case Loss::Kind::Ended:
            break;
    }
    const ProcessPool::Ending ending = ProcessPool::endingOf(loss.waitStatus);
    if (ending.kind == ProcessPool::Ending::Kind::Killed) return QStringLiteral("lost killed");
    return QStringLiteral("lost exit %1").arg(ending.number);
}

struct Record {
    std::vector<QStringList> events;

    explicit Record(qsizetype items) : events(std::size_t(items)) {}

    ProcessPool::Tasks tasks(QByteArray (*work)(qsizetype)) {
        ProcessPool::Tasks t;
        t.work = work;
        t.done = [this](qsizetype i, const QByteArray& result) {
            add(i, result == payload(i)
                       ? QStringLiteral("done")
                       : QStringLiteral("done, wrong bytes: %1").arg(result.size()));
        };
        t.lost = [this](qsizetype i, const Loss& loss) { add(i, describe(loss)); };
        t.stopped = [this](qsizetype i, int signal) {
            add(i, QStringLiteral("stopped %1").arg(signal));
        };
        return t;
    }
    void add(qsizetype i, const QString& event) {
        ASSERT_GE(i, 0);
        ASSERT_LT(std::size_t(i), events.size());
        events[std::size_t(i)] << event;
    }
    QStringList lines() const {
        QStringList all;
        for (const QStringList& e : events) all << e.join(QStringLiteral(" and "));
        return all;
    }
};

int starts = 0;

QByteArray plainWork(qsizetype i) { return payload(i); }

using Start = decltype(WinCalls::createProcess);

BOOL WINAPI countedStart(LPCWSTR program, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                         LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                         LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                         LPPROCESS_INFORMATION information) {
    ++starts;
    return WinCalls::system.createProcess(program, commandLine, process, thread, inherit, flags,
                                          environment, folder, startup, information);
}

BOOL WINAPI startFails(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                       LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    ++starts;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

BOOL WINAPI startFailsAfterTwo(LPCWSTR program, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                               LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                               LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                               LPPROCESS_INFORMATION information) {
    if (starts >= 2) {
        return startFails(program, commandLine, process, thread, inherit, flags, environment,
                          folder, startup, information);
    }
    return countedStart(program, commandLine, process, thread, inherit, flags, environment, folder,
                        startup, information);
}

// Each worker ends as soon as it is made.
BOOL WINAPI startShortLived(LPCWSTR program, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                            LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                            LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                            LPPROCESS_INFORMATION information) {
    const BOOL started = countedStart(program, commandLine, process, thread, inherit, flags,
                                      environment, folder, startup, information);
    if (started) {
        TerminateProcess(information->hProcess, 7);
        WaitForSingleObject(information->hProcess, INFINITE);
    }
    return started;
}

BOOL WINAPI pipesRunOut(PHANDLE, PHANDLE, LPSECURITY_ATTRIBUTES, DWORD) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return FALSE;
}

struct PoolCase {
    const char* label;
    int workers;
    qsizetype items;
    Start start;
    QByteArray (*work)(qsizetype);
    std::function<QString(qsizetype)> expected;
    int starts;  // how many times the pool starts a worker, or -1 for any number
    bool pipesRunOut = false;
};
void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.label; }

class ProcessPoolTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ProcessPoolTest, FinishesEveryItemOnce) {
    const PoolCase& c = GetParam();
    Record record(c.items);
    starts = 0;
    {
        WinCalls calls = WinCalls::current();
        calls.createProcess = c.start;
        if (c.pipesRunOut) calls.createPipe = pipesRunOut;
        const WinCalls::Replacement replacement(calls);
        ProcessPool::run(c.workers, c.items, record.tasks(c.work));
    }
    QStringList expected;
    for (qsizetype i = 0; i < c.items; ++i) expected << c.expected(i);
    EXPECT_EQ(record.lines(), expected);
    if (c.starts >= 0) {
        EXPECT_EQ(starts, c.starts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessPoolTest,
    ::testing::Values(
        PoolCase{"OneWorker", 1, 12, countedStart, plainWork, [](qsizetype) { return "done"; }, 1},
        PoolCase{"SeveralWorkers", 4, 40, countedStart, plainWork, [](qsizetype) { return "done"; },
                 4},
        PoolCase{"MoreWorkersThanItems", 8, 3, countedStart, plainWork,
                 [](qsizetype) { return "done"; }, 3},
        PoolCase{"NoItems", 3, 0, countedStart, plainWork, [](qsizetype) { return ""; }, 0},
        // A worker that crashes in its item loses that item alone.
        PoolCase{"AWorkerThatDies", 2, 8, countedStart,
                 [](qsizetype i) {
                     if (i == 3) TerminateProcess(GetCurrentProcess(), 0xC0000005);
                     return payload(i);
                 },
                 [](qsizetype i) { return i == 3 ? QStringLiteral("lost killed") : "done"; }, -1},
        PoolCase{"WorkThatThrows", 2, 5, countedStart,
                 [](qsizetype i) {
                     if (i == 4) throw std::runtime_error("no");
                     return payload(i);
                 },
                 [](qsizetype i) { return i == 4 ? QStringLiteral("lost exit 1") : "done"; }, -1},
        PoolCase{"WorkThatEnds", 3, 5, countedStart,
                 [](qsizetype i) {
                     if (i == 0) std::_Exit(0);
                     return payload(i);
                 },
                 [](qsizetype i) { return i == 0 ? QStringLiteral("lost exit 0") : "done"; }, -1},
        // Workers that cannot live lose the item each was started for, no more.
        PoolCase{"WorkersThatEndAtOnce", 2, 5, startShortLived, plainWork,
                 [](qsizetype) { return QStringLiteral("lost exit 7"); }, 5},
        PoolCase{"StartFails", 3, 4, startFails, plainWork,
                 [](qsizetype) { return QStringLiteral("lost CreateProcessW %1").arg(ENOMEM); }, 4},
        // The two that started take every item.
        PoolCase{"StartFailsWhileWorkersRun", 4, 10, startFailsAfterTwo, plainWork,
                 [](qsizetype) { return "done"; }, -1},
        PoolCase{"HandlesRunOut", 3, 4, countedStart, plainWork,
                 [](qsizetype) { return QStringLiteral("lost CreatePipe %1").arg(EMFILE); }, 0,
                 true}),
    [](const auto& p) { return std::string(p.param.label); });

// The workers the pool has started, by process id, and their handles (the
// pool's own, open until it lets go of the worker).
std::mutex startedMutex;
std::vector<std::pair<DWORD, HANDLE>> startedWorkers;

BOOL WINAPI recordedStart(LPCWSTR program, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                          LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                          LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                          LPPROCESS_INFORMATION information) {
    const BOOL started = countedStart(program, commandLine, process, thread, inherit, flags,
                                      environment, folder, startup, information);
    if (started) {
        const std::lock_guard<std::mutex> guard(startedMutex);
        startedWorkers.emplace_back(information->dwProcessId, information->hProcess);
    }
    return started;
}

HANDLE workerHandle(DWORD id) {
    const std::lock_guard<std::mutex> guard(startedMutex);
    for (const auto& [worker, handle] : startedWorkers) {
        if (worker == id) return handle;
    }
    return nullptr;
}

// A worker that ends between items loses none: the next item goes to another.
// The Windows pool gives no item ahead, so a worker can be idle before any.
TEST(ProcessPool, AWorkerThatEndsIdleLosesNoItem) {
    constexpr qsizetype items = 6;
    constexpr qsizetype beforeLast = items - 2;
    Record record(items);
    ProcessPool::Tasks tasks = record.tasks([](qsizetype i) {
        return i == beforeLast ? QByteArray::number(quint32(GetCurrentProcessId())) : payload(i);
    });
    const auto recordDone = tasks.done;
    tasks.done = [&](qsizetype i, const QByteArray& result) {
        if (i != beforeLast) return recordDone(i, result);
        // Its worker has answered: it is killed, and has ended, before the
        // pool gives it anything else.
        const HANDLE worker = workerHandle(DWORD(result.toUInt()));
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(TerminateProcess(worker, 1));
        ASSERT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
        recordDone(i, payload(i));
    };
    starts = 0;
    startedWorkers.clear();
    WinCalls calls = WinCalls::current();
    calls.createProcess = recordedStart;
    const WinCalls::Replacement replacement(calls);
    ProcessPool::run(1, items, tasks);
    EXPECT_EQ(record.lines(), QStringList(items, QStringLiteral("done")));
    EXPECT_EQ(starts, 2);
}

// Where a worker tells that it has started the item it is to be killed in,
// by the name of an event of the test's (workers inherit the environment).
constexpr const wchar_t* startedEventVariable = L"TESSARINE_TEST_POOL_STARTED";

// A worker killed from outside while in an item (as Task Manager ends a
// process) loses that item alone; the others go to the worker started next.
TEST(ProcessPool, AWorkerKilledInAnItemLosesOnlyThatItem) {
    constexpr qsizetype items = 5;
    // The pool's name, which its workers (this test run again) inherit.
    wchar_t inherited[128];
    const DWORD length = GetEnvironmentVariableW(startedEventVariable, inherited, 128);
    const std::wstring name =
        length > 0 && length < 128
            ? std::wstring(inherited, length)
            : L"Local\\tessarine-pool-test-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(started, nullptr);
    ASSERT_TRUE(SetEnvironmentVariableW(startedEventVariable, name.c_str()));
    Record record(items);
    starts = 0;
    startedWorkers.clear();
    // The killer: once item 1 has started, its worker (the first) is ended.
    bool killed = false;
    std::thread killer([&] {
        if (WaitForSingleObject(started, 60000) != WAIT_OBJECT_0) return;
        const std::lock_guard<std::mutex> guard(startedMutex);
        killed = !startedWorkers.empty() && TerminateProcess(startedWorkers[0].second, 1);
    });
    {
        WinCalls calls = WinCalls::current();
        calls.createProcess = recordedStart;
        const WinCalls::Replacement replacement(calls);
        ProcessPool::run(1, items, record.tasks([](qsizetype i) {
            if (i == 1) {
                wchar_t event[128];
                const DWORD got = GetEnvironmentVariableW(startedEventVariable, event, 128);
                const HANDLE told =
                    got > 0 && got < 128 ? OpenEventW(EVENT_MODIFY_STATE, FALSE, event) : nullptr;
                if (!told || !SetEvent(told)) std::_Exit(98);
                // Killed meanwhile; a minute without that ends the process.
                Sleep(60000);
                std::_Exit(98);
            }
            return payload(i);
        }));
    }
    killer.join();
    SetEnvironmentVariableW(startedEventVariable, nullptr);
    CloseHandle(started);
    EXPECT_TRUE(killed);
    EXPECT_EQ(record.lines(), QStringList({"done", "lost exit 1", "done", "done", "done"}));
    EXPECT_EQ(starts, 2);
}

// The pipes' ends the pool has made so far, for the workers started after
// them to look for.
constexpr const wchar_t* pipesVariable = L"TESSARINE_TEST_POOL_PIPES";
std::wstring pipeEnds;

BOOL WINAPI recordedPipe(PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES security, DWORD size) {
    const BOOL made = WinCalls::system.createPipe(read, write, security, size);
    if (made) {
        for (const HANDLE end : {*read, *write}) {
            pipeEnds += std::to_wstring(reinterpret_cast<intptr_t>(end)) + L" ";
        }
        SetEnvironmentVariableW(pipesVariable, pipeEnds.c_str());
    }
    return made;
}

// In a worker: the pool's pipe ends it holds other than its own (which
// TESSARINE_POOL_WORKER names), as "handle handle ...".
QByteArray othersPipesHeld() {
    wchar_t buffer[8192];
    DWORD length = GetEnvironmentVariableW(pipesVariable, buffer, 8192);
    const QStringList made = length < 8192 ? QString::fromWCharArray(buffer, int(length))
                                                 .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                           : QStringList();
    length = GetEnvironmentVariableW(L"TESSARINE_POOL_WORKER", buffer, 8192);
    const QStringList own = length < 8192 ? QString::fromWCharArray(buffer, int(length))
                                                .split(QLatin1Char(':'), Qt::SkipEmptyParts)
                                          : QStringList();
    QByteArray held;
    for (const QString& end : made) {
        if (own.contains(end)) continue;
        const HANDLE handle = reinterpret_cast<HANDLE>(intptr_t(end.toLongLong()));
        DWORD flags = 0;
        if (GetHandleInformation(handle, &flags) && GetFileType(handle) == FILE_TYPE_PIPE) {
            held += end.toLatin1() + ' ';
        }
    }
    return held;
}

// Each worker holds its own pipes only, however many were made before it: a
// worker holding the others' would keep their streams from ending.
TEST(ProcessPool, EachWorkerHoldsOnlyItsOwnPipes) {
    constexpr qsizetype items = 6;
    std::vector<QByteArray> seen(static_cast<std::size_t>(items), QByteArray("unseen"));
    ProcessPool::Tasks tasks;
    tasks.work = [](qsizetype) { return othersPipesHeld(); };
    tasks.done = [&](qsizetype i, const QByteArray& result) { seen[std::size_t(i)] = result; };
    tasks.lost = [](qsizetype i, const Loss& loss) {
        ADD_FAILURE() << i << describe(loss).toStdString();
    };
    tasks.stopped = [](qsizetype i, int) { ADD_FAILURE() << i; };
    starts = 0;
    pipeEnds.clear();
    {
        WinCalls calls = WinCalls::current();
        calls.createProcess = countedStart;
        calls.createPipe = recordedPipe;
        const WinCalls::Replacement replacement(calls);
        // Every item is handed out before any answer is read: one worker each.
        ProcessPool::run(int(items), items, tasks);
    }
    SetEnvironmentVariableW(pipesVariable, nullptr);
    EXPECT_EQ(starts, items);
    EXPECT_EQ(std::count(pipeEnds.begin(), pipeEnds.end(), L' '), 4 * items);
    for (qsizetype i = 0; i < items; ++i) EXPECT_EQ(seen[std::size_t(i)], QByteArray()) << i;
}

// The console's stops, in a run of the pool in a console of its own (this
// test started again, as the command line would be run), whose workers share
// that console as they would the user's; what it records comes back through
// a file, which TESSARINE_TEST_POOL_RECORD names to it and to its workers.
constexpr const wchar_t* recordVariable = L"TESSARINE_TEST_POOL_RECORD";

QString variable(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? QString::fromWCharArray(value, int(length)) : QString();
}

// The handler the run registered, caught through the table, for a stop given
// to it alone on a thread of its own, as Windows gives one.
PHANDLER_ROUTINE registeredHandler = nullptr;

BOOL WINAPI registering(PHANDLER_ROUTINE handler, BOOL add) {
    if (add) registeredHandler = handler;
    return WinCalls::system.setConsoleCtrlHandler(handler, add);
}

// Where items note that they have started.
QString startedDir;

void noteStarted(qsizetype i) {
    QFile note(startedDir + QLatin1Char('/') + QString::number(i));
    if (!note.open(QIODevice::WriteOnly)) std::_Exit(98);
    note.close();
}

// Waits until items first to last have noted that they started; a minute
// without them ends the process.
void waitForStarts(qsizetype first, qsizetype last) {
    for (int tick = 0; tick < 60000; ++tick) {
        bool all = true;
        for (qsizetype i = first; i <= last && all; ++i) {
            all = QFile::exists(startedDir + QLatin1Char('/') + QString::number(i));
        }
        if (all) return;
        Sleep(1);
    }
    std::_Exit(98);
}

// Waits until this process has noted a stop (in the handler's thread); a
// minute without one ends it.
void waitForSignal() {
    for (int tick = 0; tick < 60000; ++tick) {
        if (Interruption::caught() != 0) return;
        Sleep(1);
    }
    std::_Exit(99);
}

// Item 0 presses Ctrl+C once all three items run: every process of the
// console notes it, the three finish, and the other three are never started.
QByteArray signalThePool(qsizetype i) {
    noteStarted(i);
    if (i == 0) {
        waitForStarts(0, 2);
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) std::_Exit(97);
    }
    if (i < 3) waitForSignal();
    return payload(i);
}

// A worker that has noted a stop of its own starts no more items.
QByteArray signalTheWorker(qsizetype i) {
    if (i == 1) {
        if (!registeredHandler) std::_Exit(97);
        std::thread([] { registeredHandler(CTRL_C_EVENT); }).join();
        waitForSignal();
    }
    return payload(i);
}

struct SignalCase {
    const char* label;
    int workers;
    qsizetype items;
    QByteArray (*work)(qsizetype);
    QStringList expected;
    int starts;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class ProcessPoolSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ProcessPoolSignalTest, StartsNoItemAfterIt) {
    const SignalCase& c = GetParam();
    const QString recordFile = variable(recordVariable);
    if (!recordFile.isEmpty()) {
        // The run in its console, or one of its workers.
        startedDir = QFileInfo(recordFile).absolutePath();
        WinCalls calls = WinCalls::current();
        calls.setConsoleCtrlHandler = registering;
        calls.createProcess = countedStart;
        const WinCalls::Replacement replacement(calls);
        Interruption::catchSignals();
        Record record(c.items);
        starts = 0;
        ProcessPool::run(c.workers, c.items, record.tasks(c.work));
        QFile out(recordFile);
        const QByteArray text =
            (record.lines() << QStringLiteral("starts %1").arg(starts)).join('\n').toUtf8();
        std::_Exit(out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.flush()
                       ? 0
                       : 97);
    }
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString file = QDir::toNativeSeparators(temp.filePath(QStringLiteral("record")));
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    std::wstring commandLine = GetCommandLineW();
    ASSERT_TRUE(
        SetEnvironmentVariableW(recordVariable, reinterpret_cast<const wchar_t*>(file.utf16())));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CREATE_NO_WINDOW: a console of its own, with no window to show.
    const BOOL started = CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(recordVariable, nullptr);
    ASSERT_TRUE(started);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ASSERT_EQ(code, 0u);
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(in.readAll()).split('\n'),
              QStringList(c.expected) << QStringLiteral("starts %1").arg(c.starts));
}

const QString done = QStringLiteral("done");
const QString stopped = QStringLiteral("stopped %1").arg(SIGINT);

INSTANTIATE_TEST_SUITE_P(Cases, ProcessPoolSignalTest,
                         ::testing::Values(SignalCase{"TheSignalStopsThePool",
                                                      3,
                                                      6,
                                                      signalThePool,
                                                      {done, done, done, stopped, stopped, stopped},
                                                      3},
                                           SignalCase{"AWorkerStopsAfterItsSignal",
                                                      1,
                                                      4,
                                                      signalTheWorker,
                                                      {done, done, stopped, stopped},
                                                      1}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace

#else

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/signal_mask.h"

namespace {

using Loss = ProcessPool::Loss;

// Item i's result: sizes from none to several socket reads' worth.
QByteArray payload(qsizetype i) {
    return QByteArray(i * 7919 % 70000, char('a' + i % 26)) + QByteArray::number(i);
}

QString describe(const Loss& loss) {
    switch (loss.kind) {
        case Loss::Kind::NotStarted:
            return QStringLiteral("lost %1 %2").arg(QLatin1String(loss.call)).arg(loss.error);
        case Loss::Kind::Unread:
            return QStringLiteral("lost unread %1").arg(loss.error);
        case Loss::Kind::Ended:
            break;
    }
    if (WIFSIGNALED(loss.waitStatus))
        return QStringLiteral("lost signal %1").arg(WTERMSIG(loss.waitStatus));
    return QStringLiteral("lost exit %1").arg(WEXITSTATUS(loss.waitStatus));
}

// What became of each item; two events for one item show as one entry of both.
struct Record {
    std::vector<QStringList> events;

    explicit Record(qsizetype items) : events(std::size_t(items)) {}

    ProcessPool::Tasks tasks(QByteArray (*work)(qsizetype)) {
        ProcessPool::Tasks t;
        t.work = work;
        t.done = [this](qsizetype i, const QByteArray& result) {
            add(i, result == payload(i)
                       ? QStringLiteral("done")
                       : QStringLiteral("done, wrong bytes: %1").arg(result.size()));
        };
        t.lost = [this](qsizetype i, const Loss& loss) { add(i, describe(loss)); };
        t.stopped = [this](qsizetype i, int signal) {
            add(i, QStringLiteral("stopped %1").arg(signal));
        };
        return t;
    }
    void add(qsizetype i, const QString& event) {
        ASSERT_GE(i, 0);
        ASSERT_LT(std::size_t(i), events.size());
        events[std::size_t(i)] << event;
    }
    QStringList lines() const {
        QStringList all;
        for (const QStringList& e : events) all << e.join(QStringLiteral(" and "));
        return all;
    }
};

int forkCalls = 0;

QByteArray plainWork(qsizetype i) { return payload(i); }

pid_t countedFork() {
    ++forkCalls;
    return ::fork();
}
pid_t forkFails() {
    ++forkCalls;
    errno = EAGAIN;
    return -1;
}
pid_t forkFailsAfterTwo() { return ++forkCalls > 2 ? (errno = EAGAIN, -1) : ::fork(); }
// Each worker ends as soon as it is made.
pid_t forkShortLived() {
    ++forkCalls;
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(7);
    return pid;
}
int socketsRunOut(int, int, int, int*) {
    errno = EMFILE;
    return -1;
}

struct PoolCase {
    const char* label;
    int workers;
    qsizetype items;
    fixtures::ProcessCalls calls;
    QByteArray (*work)(qsizetype);
    std::function<QString(qsizetype)> expected;
    int forks;                        // how many times the pool forks, or -1 for any number
    bool childSignalIgnored = false;  // started by a parent that ignores SIGCHLD
};
void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.label; }

class ProcessPoolTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ProcessPoolTest, FinishesEveryItemOnce) {
    const PoolCase& c = GetParam();
    Record record(c.items);
    forkCalls = 0;
    struct sigaction before{};
    if (c.childSignalIgnored) {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    }
    {
        const FileCalls::Replacement calls(fixtures::withProcessCalls(c.calls));
        ProcessPool::run(c.workers, c.items, record.tasks(c.work));
    }
    if (c.childSignalIgnored) {
        ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
    }
    QStringList expected;
    for (qsizetype i = 0; i < c.items; ++i) expected << c.expected(i);
    EXPECT_EQ(record.lines(), expected);
    if (c.forks >= 0) {
        EXPECT_EQ(forkCalls, c.forks);
    }
}

const fixtures::ProcessCalls counted{::socketpair, countedFork};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessPoolTest,
    ::testing::Values(
        PoolCase{"OneWorker", 1, 12, counted, plainWork, [](qsizetype) { return "done"; }, 1},
        PoolCase{"SeveralWorkers", 4, 40, counted, plainWork, [](qsizetype) { return "done"; }, 4},
        PoolCase{"MoreWorkersThanItems", 8, 3, counted, plainWork, [](qsizetype) { return "done"; },
                 3},
        PoolCase{"NoItems", 3, 0, counted, plainWork, [](qsizetype) { return ""; }, 0},
        // A worker killed in its item loses that item alone.
        PoolCase{"AWorkerThatDies", 2, 8, counted,
                 [](qsizetype i) {
                     if (i == 3) ::kill(::getpid(), SIGKILL);
                     return payload(i);
                 },
                 [](qsizetype i) { return i == 3 ? QStringLiteral("lost signal 9") : "done"; }, -1},
        // Ignored, the system would reap the workers itself and how one ended
        // would be lost: the pool restores SIGCHLD first.
        PoolCase{"AWorkerThatDiesUnderAnInheritedIgnoredSIGCHLD", 2, 8, counted,
                 [](qsizetype i) {
                     if (i == 3) ::kill(::getpid(), SIGKILL);
                     return payload(i);
                 },
                 [](qsizetype i) { return i == 3 ? QStringLiteral("lost signal 9") : "done"; }, -1,
                 true},
        // Its socket closed before it answers: it can only end.
        PoolCase{"AWorkerThatHangsUp", 2, 6, counted,
                 [](qsizetype i) {
                     if (i == 2) ::close_range(3, ~0U, 0);
                     return payload(i);
                 },
                 [](qsizetype i) { return i == 2 ? QStringLiteral("lost exit 1") : "done"; }, -1},
        PoolCase{"WorkThatThrows", 2, 5, counted,
                 [](qsizetype i) {
                     if (i == 4) throw std::runtime_error("no");
                     return payload(i);
                 },
                 [](qsizetype i) { return i == 4 ? QStringLiteral("lost exit 1") : "done"; }, 2},
        PoolCase{"WorkThatEnds", 3, 5, counted,
                 [](qsizetype i) {
                     if (i == 0) ::_exit(0);
                     return payload(i);
                 },
                 [](qsizetype i) { return i == 0 ? QStringLiteral("lost exit 0") : "done"; }, -1},
        // Workers that cannot live lose the item each was started for, no more.
        PoolCase{"WorkersThatEndAtOnce",
                 2,
                 5,
                 {::socketpair, forkShortLived},
                 plainWork,
                 [](qsizetype) { return QStringLiteral("lost exit 7"); },
                 5},
        PoolCase{"ForkFails",
                 3,
                 4,
                 {::socketpair, forkFails},
                 plainWork,
                 [](qsizetype) { return QStringLiteral("lost fork %1").arg(EAGAIN); },
                 4},
        // The two that started take every item.
        PoolCase{"ForkFailsWhileWorkersRun",
                 4,
                 10,
                 {::socketpair, forkFailsAfterTwo},
                 plainWork,
                 [](qsizetype) { return "done"; },
                 -1},
        PoolCase{"DescriptorsRunOut",
                 3,
                 4,
                 {socketsRunOut, countedFork},
                 plainWork,
                 [](qsizetype) { return QStringLiteral("lost socketpair %1").arg(EMFILE); },
                 0}),
    [](const auto& p) { return std::string(p.param.label); });

// A worker that ends between items loses none: the next item goes to another.
// Only the last item is never given ahead (each of the others is, to a worker
// that has started one), so it is the one a worker can be idle before.
TEST(ProcessPool, AWorkerThatEndsIdleLosesNoItem) {
    constexpr qsizetype items = 6;
    constexpr qsizetype beforeLast = items - 2;
    Record record(items);
    ProcessPool::Tasks tasks = record.tasks(
        [](qsizetype i) { return i == beforeLast ? QByteArray::number(::getpid()) : payload(i); });
    const auto recordDone = tasks.done;
    tasks.done = [&](qsizetype i, const QByteArray& result) {
        if (i != beforeLast) return recordDone(i, result);
        // Its worker has answered: it is killed, and has ended, before the
        // pool gives it anything else.
        const pid_t worker = pid_t(result.toInt());
        ASSERT_EQ(::kill(worker, SIGKILL), 0);
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, id_t(worker), &info, WEXITED | WNOWAIT), 0);
        recordDone(i, payload(i));
    };
    forkCalls = 0;
    const FileCalls::Replacement calls(fixtures::withProcessCalls(counted));
    ProcessPool::run(1, items, tasks);
    EXPECT_EQ(record.lines(), QStringList(items, QStringLiteral("done")));
    EXPECT_EQ(forkCalls, 2);
}

// In a worker: waits until the pool has given it its next item ahead, which
// waits unread on its socket (the one socket a worker holds); a minute
// without it ends the process.
void waitForItemAhead() {
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        pollfd socket{fd, POLLIN, 0};
        if (::poll(&socket, 1, 60000) == 1) return;
        ::_exit(98);
    }
    ::_exit(98);
}

// A worker killed in an item while the next is queued to it loses the one it
// had started; the one it never started goes to another worker.
TEST(ProcessPool, AWorkerKilledWithAnItemQueuedLosesOnlyTheOneItStarted) {
    constexpr qsizetype items = 5;
    Record record(items);
    forkCalls = 0;
    {
        const FileCalls::Replacement calls(fixtures::withProcessCalls(counted));
        ProcessPool::run(1, items, record.tasks([](qsizetype i) {
            if (i == 1) {
                waitForItemAhead();
                ::kill(::getpid(), SIGKILL);
            }
            return payload(i);
        }));
    }
    EXPECT_EQ(record.lines(), QStringList({"done", "lost signal 9", "done", "done", "done"}));
    EXPECT_EQ(forkCalls, 2);
}

// The descriptors open in this process.
QByteArray openDescriptors() {
    QByteArray open;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) open += QByteArray::number(fd) + ' ';
    }
    return open;
}

// Each worker holds its own socket only, however many were started before it:
// a worker holding the others' would run out of descriptors as the jobs grow
// (and keep their streams from ending).
TEST(ProcessPool, EachWorkerHoldsOnlyItsOwnSocket) {
    constexpr qsizetype items = 6;
    std::vector<QByteArray> seen(static_cast<std::size_t>(items));
    ProcessPool::Tasks tasks;
    tasks.work = [](qsizetype) { return openDescriptors(); };
    tasks.done = [&](qsizetype i, const QByteArray& result) { seen[std::size_t(i)] = result; };
    tasks.lost = [](qsizetype i, const Loss& loss) {
        ADD_FAILURE() << i << describe(loss).toStdString();
    };
    tasks.stopped = [](qsizetype i, int) { ADD_FAILURE() << i; };
    forkCalls = 0;
    const FileCalls::Replacement calls(fixtures::withProcessCalls(counted));
    // Every item is handed out before any answer is read: one worker each.
    ProcessPool::run(int(items), items, tasks);
    EXPECT_EQ(forkCalls, items);
    for (qsizetype i = 1; i < items; ++i) {
        EXPECT_EQ(seen[std::size_t(i)].count(' '), seen[0].count(' '))
            << i << ": " << seen[std::size_t(i)].constData() << "; 0: " << seen[0].constData();
    }
}

// Where items note that they have started.
QByteArray startedDir;

void noteStarted(qsizetype i) {
    const QByteArray path = startedDir + '/' + QByteArray::number(i);
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) ::_exit(98);
}

// Waits until items first to last have noted that they started; a minute
// without them ends the process.
void waitForStarts(qsizetype first, qsizetype last) {
    for (int tick = 0; tick < 60000; ++tick) {
        bool all = true;
        for (qsizetype i = first; i <= last && all; ++i) {
            all = ::access((startedDir + '/' + QByteArray::number(i)).constData(), F_OK) == 0;
        }
        if (all) return;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(98);
}

// Waits, signals let through, until this process has noted a stopping signal;
// a minute without one ends it.
void waitForSignal() {
    const Interruption::Hold hold;
    const timespec minute{60, 0};
    while (Interruption::caught() == 0) {
        if (::ppoll(nullptr, 0, &minute, &posix::maskBefore(hold)) == 0) ::_exit(99);
    }
}

struct SignalCase {
    const char* label;
    int workers;
    qsizetype items;
    QByteArray (*work)(qsizetype);
    QStringList expected;
    int forks;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class ProcessPoolSignalTest : public ::testing::TestWithParam<SignalCase> {};

// In a child that catches the stopping signals, as the command line does; what
// it records comes back through a file.
TEST_P(ProcessPoolSignalTest, StartsNoItemAfterIt) {
    const SignalCase& c = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString file = temp.filePath(QStringLiteral("record"));
    startedDir = QFile::encodeName(temp.path());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const int s : Interruption::signalNumbers) std::signal(s, SIG_DFL);
        Interruption::catchSignals();
        Record record(c.items);
        forkCalls = 0;
        const FileCalls::Replacement calls(fixtures::withProcessCalls(counted));
        ProcessPool::run(c.workers, c.items, record.tasks(c.work));
        QFile out(file);
        const QByteArray text =
            (record.lines() << QStringLiteral("forks %1").arg(forkCalls)).join('\n').toUtf8();
        ::_exit(out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.flush()
                    ? 0
                    : 97);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(in.readAll()).split('\n'),
              QStringList(c.expected) << QStringLiteral("forks %1").arg(c.forks));
}

// Item 0 signals the pool once all three items run: the signal is passed on
// to them, they finish, and the other three are never started.
QByteArray signalThePool(qsizetype i) {
    noteStarted(i);
    if (i == 0) {
        waitForStarts(0, 2);
        ::kill(::getppid(), SIGTERM);
    }
    if (i < 3) waitForSignal();
    return payload(i);
}

// A worker that has noted a signal of its own starts no more items.
QByteArray signalTheWorker(qsizetype i) {
    if (i == 1) ::kill(::getpid(), SIGTERM);
    return payload(i);
}

const QString done = QStringLiteral("done");
const QString stopped = QStringLiteral("stopped %1").arg(SIGTERM);

INSTANTIATE_TEST_SUITE_P(Cases, ProcessPoolSignalTest,
                         ::testing::Values(SignalCase{"TheSignalStopsThePool",
                                                      3,
                                                      6,
                                                      signalThePool,
                                                      {done, done, done, stopped, stopped, stopped},
                                                      3},
                                           SignalCase{"AWorkerStopsAfterItsSignal",
                                                      1,
                                                      4,
                                                      signalTheWorker,
                                                      {done, done, stopped, stopped},
                                                      1}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace

#endif
