// SPDX-License-Identifier: MIT
// The portable faults on Windows, through WinCalls.
#include <QString>

#include <cerrno>
#include <optional>

#include "platform/windows/win_calls.h"
#include "support/file_faults.h"

namespace fixtures {

// Makes chosen steps of the file layer fail on Windows by way of a replaced WinCalls table. Each
// constructor saves the current table in before, publishes its State in active or limit, and
// installs a copy holding the faulty functions for its step. Those functions ask failsNow() or
// check the bytes left, and pass other calls on to before. Failures are reported as the replaced
// call would report them: the last error for Win32 calls, errno for the runtime's close.
struct SystemFault::State {
    SystemStep step;
    int from = 1;
    QByteArray targetName;
    int calls = 0;
    int failed = 0;
    WinCalls before;
    std::optional<WinCalls::Replacement> replacement;
};

struct WriteLimit::State {
    // Bytes still allowed, counted over all handles together.
    qint64 left = 0;
    WinCalls before;
    std::optional<WinCalls::Replacement> replacement;
};

namespace {

// One fault of each step at a time: the calls are plain functions.
SystemFault::State* active[4] = {};
WriteLimit::State* limit = nullptr;

// Dereferenced without a test, so a fault of that step must be live.
SystemFault::State& of(SystemStep step) { return *active[int(step)]; }

// Whether this call of the step is one to fail, counting it; the last error
// is set as a failing disk sets it.
bool failsNow(SystemStep step, LPCWSTR newPath = nullptr) {
    SystemFault::State& s = of(step);
    if (!s.targetName.isEmpty()) {
        if (!newPath) return false;
        const QString path = QString::fromWCharArray(newPath);
        // C:\out\a.bmp gives a.bmp; with no backslash, lastIndexOf gives -1 and the whole text is
        // the name. The comparison below minds letter case.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
        if (s.targetName != name.toUtf8()) return false;
    }
    // Only calls that passed the name test are counted. With from = 2, the first passes and the
    // second and later ones fail.
    if (++s.calls < s.from) return false;
    ++s.failed;
    SetLastError(ERROR_IO_DEVICE);
    return true;
}

BOOL WINAPI faultyFlush(HANDLE file) {
    if (failsNow(SystemStep::Sync)) return FALSE;
    return of(SystemStep::Sync).before.flushFileBuffers(file);
}

BOOL WINAPI faultyMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    // The real move is not run on a failure, so both files stay as they were.
    if (failsNow(SystemStep::Replace, to)) return FALSE;
    return of(SystemStep::Replace).before.moveFileEx(from, to, flags);
}

BOOL WINAPI faultyReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                          LPVOID exclude, LPVOID reserved) {
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT's case: nothing changed.
    if (failsNow(SystemStep::Replace, replaced)) return FALSE;
    // The file being replaced is the target, so its name was the one tested. Moves and replaces
    // share one count.
    return of(SystemStep::Replace)
        .before.replaceFile(replaced, replacement, backup, flags, exclude, reserved);
}

int faultyClose(int fd) {
    // Closed for real first, so a reported failure leaks no descriptor.
    const int result = of(SystemStep::Close).before.close(fd);
    if (failsNow(SystemStep::Close)) {
        // failsNow() sets only the last error, but callers of the runtime's close read errno.
        errno = EIO;
        return -1;
    }
    return result;
}

BOOL WINAPI faultyCloseHandle(HANDLE handle) {
    // The handle is closed before the failure is decided, so the last error set by failsNow() is
    // the one the caller sees. The count is shared with faultyClose.
    const BOOL result = of(SystemStep::Close).before.closeHandle(handle);
    if (failsNow(SystemStep::Close)) return FALSE;
    return result;
}

BOOL WINAPI faultyWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD wrote, LPOVERLAPPED at) {
    if (failsNow(SystemStep::Write)) {
        // A caller that reads the count after a failure finds that nothing was written.
        if (wrote) *wrote = 0;
        return FALSE;
    }
    return of(SystemStep::Write).before.writeFile(file, data, size, wrote, at);
}

BOOL WINAPI limitedWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD wrote, LPOVERLAPPED at) {
    if (size > 0 && limit->left == 0) {
        if (wrote) *wrote = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    // Compared in 64 bits, so left is narrowed only when it is smaller than size and fits a DWORD.
    // With 100 left and a size of 4096, 100 bytes are asked for and the call succeeds with a short
    // count; once they are written, the next call fails with ERROR_DISK_FULL.
    const DWORD allowed = qint64(size) > limit->left ? DWORD(limit->left) : size;
    // A count of its own, because wrote may be null and left needs the number anyway.
    DWORD done = 0;
    const BOOL ok = limit->before.writeFile(file, data, allowed, &done, at);
    if (wrote) *wrote = done;
    if (ok) limit->left -= done;
    return ok;
}

}  // namespace

SystemFault::SystemFault(SystemStep step, int from) : state_(std::make_unique<State>()) {
    Q_ASSERT(!active[int(step)]);
    state_->step = step;
    state_->from = from;
    state_->before = WinCalls::current();
    WinCalls calls = state_->before;
    switch (step) {
        case SystemStep::Sync:
            calls.flushFileBuffers = faultyFlush;
            break;
        case SystemStep::Replace:
            calls.moveFileEx = faultyMove;
            calls.replaceFile = faultyReplace;
            break;
        case SystemStep::Close:
            calls.close = faultyClose;
            calls.closeHandle = faultyCloseHandle;
            break;
        case SystemStep::Write:
            calls.writeFile = faultyWrite;
            break;
    }
    // Set before the table goes in, since the faulty functions read it unchecked.
    active[int(step)] = state_.get();
    state_->replacement.emplace(calls);
}

SystemFault::SystemFault(SystemStep step, const QByteArray& targetName) : SystemFault(step, 1) {
    // The delegated constructor has already installed the fault with from at 1, so every replace
    // onto this name fails.
    state_->targetName = targetName;
}

SystemFault::~SystemFault() {
    // The table goes back first; after that, no call should reach the State being withdrawn.
    state_->replacement.reset();
    active[int(state_->step)] = nullptr;
}

int SystemFault::calls() const { return state_->calls; }

int SystemFault::failed() const { return state_->failed; }

WriteLimit::WriteLimit(qint64 bytes) : state_(std::make_unique<State>()) {
    Q_ASSERT(!limit);
    state_->left = bytes;
    state_->before = WinCalls::current();
    WinCalls calls = state_->before;
    calls.writeFile = limitedWrite;
    limit = state_.get();
    state_->replacement.emplace(calls);
}

WriteLimit::~WriteLimit() {
    state_->replacement.reset();
    limit = nullptr;
}

}  // namespace fixtures
