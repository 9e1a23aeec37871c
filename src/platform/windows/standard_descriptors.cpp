// SPDX-License-Identifier: MIT
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "platform/windows/win_system.h"

// A GUI program, or one started with a handle missing, has no descriptor 0,
// 1 or 2 (the runtime's handle for it is -2 or -1): each such one gets NUL,
// Windows' null device, in the contrary mode.
bool StandardDescriptors::openMissing(const char* nullDevice) {
    const std::wstring device = std::strcmp(nullDevice, "/dev/null") == 0
                                    ? std::wstring(L"NUL")
                                    : win::systemPath(QByteArray(nullDevice));
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t handle = win::calls().getOsfHandle(fd);
        if (handle != -1 && handle != -2) continue;
        const int opened =
            win::calls().wopen(device.c_str(), (fd == 0 ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
        if (opened < 0) return false;
        if (opened != fd) {
            const int moved = win::calls().dup2(opened, fd);
            const int closed = win::calls().close(opened);
            if (moved != 0 || closed != 0) return false;
        }
    }
    return true;
}
