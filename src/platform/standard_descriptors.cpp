// SPDX-License-Identifier: MIT
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool StandardDescriptors::openMissing(const char* nullDevice) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Every lower descriptor is open by now, so open() hands out fd itself.
        const int opened = ::open(nullDevice, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened < 0) return false;
        if (opened != fd) {
            // Only if another thread opened one meanwhile; none runs this early.
            const int moved = ::dup2(opened, fd);
            const int closed = ::close(opened);
            if (moved != fd || closed != 0) return false;
        }
    }
    return true;
}
