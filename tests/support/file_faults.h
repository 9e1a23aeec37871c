// SPDX-License-Identifier: MIT
#pragma once

#include <sys/resource.h>

// Faults the tests inject into the file layer: a system call's failure for a
// FileCalls table, and a limit that stops writes part of the way.
namespace fixtures {

// Fails a call as a disk failing under it does: errno EIO, result -1.
int failWithEio();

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
