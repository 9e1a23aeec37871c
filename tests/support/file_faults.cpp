// SPDX-License-Identifier: MIT
// The portable faults on POSIX, through FileCalls.
#include "support/file_faults.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/posix/file_calls.h"

namespace fixtures {

// Makes chosen steps of the file layer fail by way of a replaced FileCalls table. A constructor
// keeps the table in use in before, puts faulty functions in a copy, publishes its State in active
// or limit, and installs the copy. The functions find their State there, since they carry no
// context. failsNow() counts and decides, and calls let through go on to before, which is what
// lets faults of different steps stack.
struct SystemFault::State {
    SystemStep step;
    int from = 1;
    QByteArray targetName;
    int calls = 0;
    int failed = 0;
    FileCalls before;
    std::optional<FileCalls::Replacement> replacement;
};

struct WriteLimit::State {
    // Bytes still allowed, counted over all descriptors together.
    qint64 left = 0;
    FileCalls before;
    std::optional<FileCalls::Replacement> replacement;
};

namespace {

// One fault of each step at a time: the calls are plain functions.
SystemFault::State* active[4] = {};
WriteLimit::State* limit = nullptr;

// Dereferenced without a test, so it may be called only while a fault of that step lives.
SystemFault::State& of(SystemStep step) { return *active[int(step)]; }

// Whether this call of the step is one to fail, counting it.
bool failsNow(SystemStep step, const char* newName = nullptr) {
    SystemFault::State& s = of(step);
    // With a target name set, calls for other names return before the count, so calls() tells only
    // of matching ones.
    if (!s.targetName.isEmpty()) {
        if (!newName) return false;
        const char* slash = std::strrchr(newName, '/');
        if (s.targetName != QByteArray(slash ? slash + 1 : newName)) return false;
    }
    // With from = 3, calls 1 and 2 pass, and the third and all later ones fail.
    if (++s.calls < s.from) return false;
    ++s.failed;
    errno = EIO;
    return true;
}

int faultyFsync(int fd) {
    if (failsNow(SystemStep::Sync)) return -1;
    return of(SystemStep::Sync).before.fsync(fd);
}

int faultyRenameat(int fromFolder, const char* from, int toFolder, const char* to) {
    if (failsNow(SystemStep::Replace, to)) return -1;
    return of(SystemStep::Replace).before.renameat(fromFolder, from, toFolder, to);
}

int faultyRenameat2(int fromFolder, const char* from, int toFolder, const char* to,
                    unsigned flags) {
    // Counts together with renameat: a renameat2 followed by a renameat is two calls of Replace.
    if (failsNow(SystemStep::Replace, to)) return -1;
    return of(SystemStep::Replace).before.renameat2(fromFolder, from, toFolder, to, flags);
}

int faultyClose(int fd) {
    // The real close comes first so that the descriptor is let go, and so that it cannot overwrite
    // the EIO that failsNow() sets.
    const int result = of(SystemStep::Close).before.close(fd);
    if (failsNow(SystemStep::Close)) return -1;
    return result;
}

ssize_t faultyWrite(int fd, const void* data, size_t size) {
    if (failsNow(SystemStep::Write)) return -1;
    return of(SystemStep::Write).before.write(fd, data, size);
}

ssize_t limitedWrite(int fd, const void* data, size_t size) {
    if (size > 0 && limit->left == 0) {
        errno = ENOSPC;
        return -1;
    }
    // With 10 bytes left, a write of 4096 writes up to 10 and returns a short count; once left is
    // 0, the next one fails.
    const size_t allowed = size > size_t(limit->left) ? size_t(limit->left) : size;
    const ssize_t wrote = limit->before.write(fd, data, allowed);
    if (wrote > 0) limit->left -= wrote;
    return wrote;
}

}  // namespace

SystemFault::SystemFault(SystemStep step, int from) : state_(std::make_unique<State>()) {
    Q_ASSERT(!active[int(step)]);
    state_->step = step;
    state_->from = from;
    state_->before = FileCalls::current();
    FileCalls calls = state_->before;
    switch (step) {
        case SystemStep::Sync:
            calls.fsync = faultyFsync;
            break;
        case SystemStep::Replace:
            calls.renameat = faultyRenameat;
            calls.renameat2 = faultyRenameat2;
            break;
        case SystemStep::Close:
            calls.close = faultyClose;
            break;
        case SystemStep::Write:
            calls.write = faultyWrite;
            break;
    }
    // Must be set before the table goes in, because the faulty functions dereference it.
    active[int(step)] = state_.get();
    state_->replacement.emplace(calls);
}

SystemFault::SystemFault(SystemStep step, const QByteArray& targetName) : SystemFault(step, 1) {
    // The delegated constructor leaves from at 1, so every replace onto this name fails.
    state_->targetName = targetName;
}

SystemFault::~SystemFault() {
    // The faulty functions leave the table before their State is withdrawn.
    state_->replacement.reset();
    active[int(state_->step)] = nullptr;
}

int SystemFault::calls() const { return state_->calls; }

int SystemFault::failed() const { return state_->failed; }

WriteLimit::WriteLimit(qint64 bytes) : state_(std::make_unique<State>()) {
    Q_ASSERT(!limit);
    state_->left = bytes;
    state_->before = FileCalls::current();
    FileCalls calls = state_->before;
    calls.write = limitedWrite;
    limit = state_.get();
    state_->replacement.emplace(calls);
}

WriteLimit::~WriteLimit() {
    state_->replacement.reset();
    limit = nullptr;
}

}  // namespace fixtures
