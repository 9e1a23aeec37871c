// SPDX-License-Identifier: MIT
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/file_calls.h"

// POSIX's own faults for the file layer (file_faults.h has the portable
// ones): a system call's failure for a FileCalls table, worker processes that
// cannot be started, and the file-size limit that stops writes part of the way.
namespace fixtures {

// The calls that start a worker process, for a table of their own.
struct ProcessCalls {
    int (*socketpair)(int domain, int type, int protocol, int fds[2]) = ::socketpair;
    pid_t (*fork)() = ::fork;
};
// The table in use, but for calls.
FileCalls withProcessCalls(const ProcessCalls& calls);

// Fails a call as a disk failing under it does: errno EIO, result -1.
int failWithEio();

// The C library's calls, but for files opened without a name (O_TMPFILE),
// which are refused as a file system without them (NFS, older FUSE file
// systems) refuses them.
FileCalls withoutUnnamedFiles();

// A limit on the size of the files this process writes, for as long as it
// lives: a write past it fails with EFBIG instead of ending the process by
// SIGXFSZ. RLIM_INFINITY sets no limit. The limit and SIGXFSZ's handling are
// put back as they were when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    bool active_ = false;
    rlimit before_{};
    void (*beforeHandler_)(int) = nullptr;
};

}  // namespace fixtures
