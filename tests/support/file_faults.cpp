// SPDX-License-Identifier: MIT
#include "support/file_faults.h"

#include <cerrno>
#include <csignal>

namespace fixtures {

// Makes a call fail with EIO, or caps file size while a guard object lives.
int failWithEio() {
    errno = EIO;
    return -1;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    if (bytes == RLIM_INFINITY) return;
    active_ = true;
    getrlimit(RLIMIT_FSIZE, &before_);
    beforeHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old limits keeps the hard limit, so the destructor can raise the soft one
    // again.
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, beforeHandler_);
}

}  // namespace fixtures
