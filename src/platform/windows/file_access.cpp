// SPDX-License-Identifier: MIT
#include "platform/file_access.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "platform/windows/win_system.h"

// Reads files and asks after their status through Win32 calls, giving failures as errno values. A
// name in an open folder is first made into a whole path by win::pathIn, while calls on an open
// descriptor get its handle back. A descriptor from openToRead serves read and statusOfOpen and is
// given up through closeReadOnly.
const int FileAccess::currentFolder = win::currentFolder;

int FileAccess::statusAt(int folder, const QByteArray& name, Links links, EntryStatus& status) {
    int error = 0;
    const std::wstring path = win::pathIn(folder, name, &error);
    // An empty path is how pathIn tells of failure; the reason is then in error.
    if (path.empty()) return error;
    return win::statusOfPath(path, links == Links::Follow, status);
}

int FileAccess::status(const QByteArray& path, Links links, EntryStatus& status) {
    if (path.isEmpty()) return ENOENT;
    return win::statusOfPath(win::systemPath(path), links == Links::Follow, status);
}

int FileAccess::statusOfOpen(int fd, EntryStatus& status) {
    const HANDLE handle = win::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return EBADF;
    return win::statusOfHandle(handle, status);
}

bool FileAccess::mayList(const QByteArray& folder) {
    const HANDLE handle = win::openFolder(win::systemPath(folder));
    if (handle == INVALID_HANDLE_VALUE) return false;
    win::calls().closeHandle(handle);
    return true;
}

int FileAccess::openToRead(int folder, const QByteArray& name, int& error) {
    const std::wstring path = win::pathIn(folder, name, &error);
    if (path.empty()) return -1;
    // Others may go on writing, renaming or removing it while it is read, as
    // on POSIX; a handle is not inherited by the workers unless asked.
    const HANDLE handle = win::calls().createFile(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = win::lastErrno();
        return -1;
    }
    const int fd = win::descriptorOf(handle, _O_RDONLY);
    // A failed descriptor leaves its reason in the C runtime's errno, not in GetLastError, unlike
    // the failed open above.
    error = fd < 0 ? errno : 0;
    return fd;
}

qint64 FileAccess::read(int fd, char* data, qint64 size, int& error) {
    const HANDLE handle = win::handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        error = EBADF;
        return -1;
    }
    DWORD got = 0;
    // ReadFile counts in 32 bits: a size of 0x100000000 cast as it is would ask for 0 bytes and
    // look like the file's end. At most 0x40000000 bytes come per call, so fewer than asked does
    // not mean the end.
    const DWORD ask = size > 0x40000000 ? 0x40000000 : DWORD(size);
    if (!win::calls().readFile(handle, data, ask, &got, nullptr)) {
        const DWORD why = GetLastError();
        // The end of a file, or a pipe whose writer has closed, is 0 bytes and no failure; error
        // is left untouched then.
        if (why == ERROR_HANDLE_EOF || why == ERROR_BROKEN_PIPE) return 0;
        error = win::errnoOf(why);
        return -1;
    }
    return qint64(got);
}

void FileAccess::closeReadOnly(int fd) { win::closeDescriptor(fd); }

bool FileAccess::standardErrorIsTerminal() {
    DWORD mode = 0;
    // Only a console has a mode: the call fails for a file or a pipe, which gives false.
    return win::calls().getConsoleMode(win::calls().getStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool FileAccess::standardOutputPending() {
    // The C runtime here keeps no count of what its stream holds back: what
    // fflush cannot write is what was pending.
    return fflush(stdout) != 0;
}
