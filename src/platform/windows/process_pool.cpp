// SPDX-License-Identifier: MIT
#include "platform/process_pool.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/windows/win_system.h"

// Windows has no fork: a worker is the program itself started again
// (CreateProcessW) with the same command line and, in its environment, the
// handles of its two pipes. It runs as far as the same ProcessPool::run,
// which finds them there and serves items instead of handing them out: the
// same work, reached by the same arguments. A worker's standard output is
// NUL, and its standard error NUL until it serves, so that what the program
// says before its pool is said once; then the caller's.
//
// The pool reads each worker's answers in a thread of its own (anonymous pipes
// cannot be waited on together); the threads only read and queue what they
// read, and the callbacks run in the calling thread, one at a time.

namespace {

using Loss = ProcessPool::Loss;

constexpr const wchar_t* workerVariable = L"TESSARINE_POOL_WORKER";

struct Answer {
    qint64 length;
    qint32 stoppedBy;
    qint32 unused;
};

bool writeAll(HANDLE to, const void* data, qsizetype size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        DWORD wrote = 0;
        const DWORD ask = size > 0x10000000 ? 0x10000000 : DWORD(size);
        if (!win::calls().writeFile(to, at, ask, &wrote, nullptr) || wrote == 0) return false;
        at += wrote;
        size -= qsizetype(wrote);
    }
    return true;
}

// 0 when all was read, -1 at the end of the stream, else the errno.
int readAll(HANDLE from, void* data, qsizetype size) {
    char* at = static_cast<char*>(data);
    bool any = false;
    while (size > 0) {
        DWORD got = 0;
        const DWORD ask = size > 0x10000000 ? 0x10000000 : DWORD(size);
        if (!win::calls().readFile(from, at, ask, &got, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return any ? EPIPE : -1;
            return win::errnoOf(error);
        }
        if (got == 0) return any ? EPIPE : -1;
        any = true;
        at += got;
        size -= qsizetype(got);
    }
    return 0;
}

HANDLE handleFrom(const std::wstring& text) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::wcstoll(text.c_str(), nullptr, 10)));
}

// A worker: serves the items it is given until the pool closes its pipe.
[[noreturn]] void serve(const std::wstring& handles, const ProcessPool::Tasks& tasks) {
    const std::size_t first = handles.find(L':');
    const std::size_t second = handles.find(L':', first + 1);
    const HANDLE in = handleFrom(handles.substr(0, first));
    const HANDLE out = handleFrom(handles.substr(first + 1, second - first - 1));
    const HANDLE err = handleFrom(handles.substr(second + 1));
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        const int fd =
            win::calls().openOsfHandle(reinterpret_cast<intptr_t>(err), _O_WRONLY | _O_BINARY);
        if (fd >= 0 && win::calls().dup2(fd, 2) == 0)
            win::calls().setStdHandle(STD_ERROR_HANDLE, err);
    }
    try {
        qint64 item = 0;
        while (readAll(in, &item, sizeof item) == 0) {
            Answer answer{0, Interruption::caught(), 0};
            QByteArray result;
            if (answer.stoppedBy == 0) result = tasks.work(item);
            answer.length = result.size();
            if (!writeAll(out, &answer, sizeof answer) ||
                !writeAll(out, result.constData(), result.size())) {
                std::_Exit(EXIT_FAILURE);
            }
        }
    } catch (...) {
        std::_Exit(EXIT_FAILURE);
    }
    std::fflush(stderr);
    std::_Exit(EXIT_SUCCESS);
}

// What a worker's reading thread hands the pool.
struct Event {
    std::size_t worker;  // its serial number
    bool ended = false;  // the stream ended (error 0) or failed (error)
    int error = 0;
    Answer answer{};
    QByteArray result;
};

class Pool {
public:
    Pool(int workers, qsizetype items, const ProcessPool::Tasks& tasks)
        : jobs_(std::max(workers, 1)), items_(items), tasks_(tasks) {
        wake_ = win::calls().createEvent(nullptr, FALSE, FALSE, nullptr);
    }
    ~Pool() {
        if (wake_) win::calls().closeHandle(wake_);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void run() {
        if (!wake_) {
            throw PlatformError({}, QStringLiteral("cannot start the workers: CreateEventW: ") +
                                        PlatformError::systemReason(win::lastErrno()));
        }
        for (;;) {
            const int signal = Interruption::caught();
            if (signal == 0) handOut();
            if (tasks_.settle) tasks_.settle();
            const bool busy = std::any_of(workers_.begin(), workers_.end(),
                                          [](const auto& w) { return w->item >= 0; });
            if (!busy) {
                if (signal != 0 || next_ == items_) break;
                continue;
            }
            wait();
        }
        stop();
        while (next_ < items_) tasks_.stopped(next_++, Interruption::caught());
    }

private:
    struct Worker {
        std::size_t serial;
        HANDLE process = nullptr;
        HANDLE toWorker = nullptr;  // the pool's end of the worker's input
        std::thread reader;
        qsizetype item = -1;
    };
    using Workers = std::vector<std::unique_ptr<Worker>>;

    void handOut() {
        while (next_ < items_) {
            const auto idle = std::find_if(workers_.begin(), workers_.end(),
                                           [](const auto& w) { return w->item < 0; });
            if (idle != workers_.end()) {
                if (!give(**idle, next_)) end(idle);
                continue;
            }
            if (qsizetype(workers_.size()) == jobs_) return;
            Loss why;
            if (!start(why)) {
                if (!workers_.empty()) return;
                tasks_.lost(next_++, why);
                continue;
            }
            const qsizetype item = next_;
            if (!give(*workers_.back(), item)) {
                ++next_;
                lose(item, end(workers_.end() - 1), {});
            }
        }
    }

    bool give(Worker& w, qsizetype item) {
        const qint64 index = item;
        if (!writeAll(w.toWorker, &index, sizeof index)) return false;
        w.item = item;
        ++next_;
        return true;
    }

    bool start(Loss& why) {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
        if (!win::calls().createPipe(&inRead, &inWrite, &inherited, 0)) {
            why = {Loss::Kind::NotStarted, "CreatePipe", win::lastErrno()};
            return false;
        }
        if (!win::calls().createPipe(&outRead, &outWrite, &inherited, 0)) {
            why = {Loss::Kind::NotStarted, "CreatePipe", win::lastErrno()};
            win::calls().closeHandle(inRead);
            win::calls().closeHandle(inWrite);
            return false;
        }
        // The pool's ends stay with the pool.
        win::calls().setHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        win::calls().setHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        HANDLE err = nullptr;
        win::calls().duplicateHandle(GetCurrentProcess(),
                                     win::calls().getStdHandle(STD_ERROR_HANDLE),
                                     GetCurrentProcess(), &err, 0, TRUE, DUPLICATE_SAME_ACCESS);
        const HANDLE null = win::calls().createFile(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                                    OPEN_EXISTING, 0, nullptr);

        const std::wstring handles = std::to_wstring(reinterpret_cast<intptr_t>(inRead)) + L":" +
                                     std::to_wstring(reinterpret_cast<intptr_t>(outWrite)) + L":" +
                                     std::to_wstring(reinterpret_cast<intptr_t>(err));
        wchar_t program[32768];
        const DWORD length = win::calls().getModuleFileName(nullptr, program, 32768);
        std::wstring commandLine = GetCommandLineW();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null;
        startup.hStdOutput = null;
        startup.hStdError = null;
        PROCESS_INFORMATION process{};
        bool started = false;
        if (length > 0 && length < 32768 &&
            win::calls().setEnvironmentVariable(workerVariable, handles.c_str())) {
            started =
                win::calls().createProcess(program, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                           nullptr, nullptr, &startup, &process) != 0;
            if (!started) why = {Loss::Kind::NotStarted, "CreateProcessW", win::lastErrno()};
            win::calls().setEnvironmentVariable(workerVariable, nullptr);
        } else {
            why = {Loss::Kind::NotStarted, "CreateProcessW", win::lastErrno()};
        }
        // The worker's ends are the worker's alone now, so that each pipe
        // ends when one side lets go.
        win::calls().closeHandle(inRead);
        win::calls().closeHandle(outWrite);
        if (err) win::calls().closeHandle(err);
        if (null != INVALID_HANDLE_VALUE) win::calls().closeHandle(null);
        if (!started) {
            win::calls().closeHandle(inWrite);
            win::calls().closeHandle(outRead);
            return false;
        }
        win::calls().closeHandle(process.hThread);
        auto worker = std::make_unique<Worker>();
        worker->serial = serial_++;
        worker->process = process.hProcess;
        worker->toWorker = inWrite;
        worker->reader = std::thread(&Pool::read, this, worker->serial, outRead);
        workers_.push_back(std::move(worker));
        return true;
    }

    // A worker's reading thread: each answer whole, then the stream's end.
    void read(std::size_t serial, HANDLE from) {
        for (;;) {
            Event event;
            event.worker = serial;
            int error = readAll(from, &event.answer, sizeof event.answer);
            if (error == 0 && event.answer.length > 0) {
                event.result.resize(event.answer.length);
                error = readAll(from, event.result.data(), event.answer.length);
                if (error == -1) error = EPIPE;
            }
            if (error != 0) {
                event.ended = true;
                event.error = error == -1 ? 0 : error;
            }
            {
                const std::lock_guard<std::mutex> guard(mutex_);
                events_.push_back(std::move(event));
            }
            win::calls().setEvent(wake_);
            if (error != 0) break;
        }
        win::calls().closeHandle(from);
    }

    void wait() {
        // The console's stop is noted in a thread of its own, with no way to
        // wake this wait: it is looked at ten times a second.
        win::calls().waitForSingleObject(wake_, 100);
        std::deque<Event> events;
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            events.swap(events_);
        }
        for (Event& event : events) {
            const auto w = std::find_if(workers_.begin(), workers_.end(),
                                        [&](const auto& x) { return x->serial == event.worker; });
            if (w == workers_.end()) continue;
            if (!event.ended) {
                const qsizetype item = (*w)->item;
                if (item < 0) continue;
                (*w)->item = -1;
                if (event.answer.stoppedBy != 0) {
                    tasks_.stopped(item, event.answer.stoppedBy);
                } else {
                    tasks_.done(item, std::move(event.result));
                }
                continue;
            }
            Loss loss;
            if (event.error != 0 && event.error != EPIPE) {
                loss = {Loss::Kind::Unread, nullptr, event.error};
                win::calls().terminateProcess((*w)->process, EXIT_FAILURE);
            }
            const qsizetype item = (*w)->item;
            lose(item, end(w), loss);
        }
    }

    void lose(qsizetype item, int waitStatus, Loss loss) {
        if (item < 0) return;
        if (loss.kind == Loss::Kind::Ended) loss.waitStatus = waitStatus;
        tasks_.lost(item, loss);
    }

    // Lets go of a worker: closes its input, waits for it and its reader, and
    // returns its exit code (-1 when it cannot be had).
    int end(Workers::iterator w) {
        Worker& worker = **w;
        if (!win::calls().closeHandle(worker.toWorker))
            win::calls().terminateProcess(worker.process, EXIT_FAILURE);
        int status = -1;
        DWORD code = 0;
        if (win::calls().waitForSingleObject(worker.process, INFINITE) == WAIT_OBJECT_0 &&
            win::calls().getExitCodeProcess(worker.process, &code)) {
            status = int(code);
        }
        win::calls().closeHandle(worker.process);
        if (worker.reader.joinable()) worker.reader.join();
        workers_.erase(w);
        return status;
    }

    void stop() {
        for (const auto& w : workers_) {
            if (!win::calls().closeHandle(w->toWorker))
                win::calls().terminateProcess(w->process, EXIT_FAILURE);
        }
        for (const auto& w : workers_) {
            win::calls().waitForSingleObject(w->process, INFINITE);
            win::calls().closeHandle(w->process);
            if (w->reader.joinable()) w->reader.join();
        }
        workers_.clear();
    }

    const qsizetype jobs_;
    const qsizetype items_;
    const ProcessPool::Tasks& tasks_;
    Workers workers_;
    qsizetype next_ = 0;
    std::size_t serial_ = 0;
    HANDLE wake_ = nullptr;
    std::mutex mutex_;
    std::deque<Event> events_;
};

}  // namespace

void ProcessPool::run(int workers, qsizetype items, const Tasks& tasks) {
    wchar_t handles[128];
    const DWORD length = win::calls().getEnvironmentVariable(workerVariable, handles, 128);
    if (length > 0 && length < 128) serve(std::wstring(handles, length), tasks);
    Pool(workers, items, tasks).run();
}

ProcessPool::Ending ProcessPool::endingOf(int waitStatus) {
    if (waitStatus == -1) return {};
    const DWORD code = DWORD(waitStatus);
    // An exception's status (0xC0000005, an access violation), or one that
    // TerminateProcess gave: what Windows has for a killed process.
    if ((code & 0xC0000000) == 0xC0000000) {
        return {Ending::Kind::Killed, waitStatus,
                QStringLiteral("exception 0x%1").arg(code, 8, 16, QLatin1Char('0'))};
    }
    return {Ending::Kind::Exited, waitStatus, {}};
}
