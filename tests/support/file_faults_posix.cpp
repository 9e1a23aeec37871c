// SPDX-License-Identifier: MIT
#include "support/file_faults_posix.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

namespace fixtures {

// Supplies faults that only POSIX has: a ready-made failing call, FileCalls tables with entries
// swapped, and a scoped file-size limit. The table functions just return a copy, which has no
// effect until the caller installs it, while FileSizeLimit changes the whole process at once.
int failWithEio() {
    errno = EIO;
    return -1;
}

FileCalls withoutUnnamedFiles() {
    FileCalls calls = FileCalls::system;
    calls.openat = [](int folder, const char* path, int flags, mode_t mode) {
        // O_TMPFILE contains O_DIRECTORY's bit, so all its bits are compared; a plain folder open
        // must still pass.
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return FileCalls::system.openat(folder, path, flags, mode);
    };
    return calls;
}

FileCalls withProcessCalls(const ProcessCalls& calls) {
    FileCalls table = FileCalls::current();
    table.socketpair = calls.socketpair;
    table.fork = calls.fork;
    return table;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    if (bytes == RLIM_INFINITY) return;
    active_ = true;
    getrlimit(RLIMIT_FSIZE, &before_);
    beforeHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    // Only the soft limit drops, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, beforeHandler_);
}

}  // namespace fixtures
