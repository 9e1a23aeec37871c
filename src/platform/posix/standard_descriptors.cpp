// SPDX-License-Identifier: MIT
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_calls.h"

bool StandardDescriptors::openMissing(const char* nullDevice) {
    const FileCalls& calls = FileCalls::current();
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (calls.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        // Every lower descriptor is open by now, so open() hands out fd itself.
        const int opened =
            calls.openat(AT_FDCWD, nullDevice, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY, 0);
        if (opened < 0) return false;
        if (opened != fd) {
            // Only if another thread opened one meanwhile; none runs this early.
            const int moved = calls.dup2(opened, fd);
            const int closed = calls.close(opened);
            if (moved != fd || closed != 0) return false;
        }
    }
    return true;
}
