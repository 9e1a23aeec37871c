// SPDX-License-Identifier: MIT
#include "platform/file_access.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/entry_status_of.h"
#include "platform/posix/file_calls.h"

namespace {

// Looks up entries, opens and reads files and queries the standard streams, mostly through the
// FileCalls table in use. The table is fetched anew for each call, so a replacement takes effect
// at once. Failed lookups, opens and reads hand back errno instead of throwing, and the caller
// closes what openToRead gave it.
const FileCalls& calls() { return FileCalls::current(); }

}  // namespace

const int FileAccess::currentFolder = AT_FDCWD;

int FileAccess::statusAt(int folder, const QByteArray& name, Links links, EntryStatus& status) {
    struct stat st{};
    const int flags = links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0;
    // On failure status keeps what it held.
    if (calls().fstatat(folder, name.constData(), &st, flags) != 0) return errno;
    status = entryStatusOf(st);
    return 0;
}

int FileAccess::status(const QByteArray& path, Links links, EntryStatus& status) {
    return statusAt(AT_FDCWD, path, links, status);
}

int FileAccess::statusOfOpen(int fd, EntryStatus& status) {
    struct stat st{};
    if (calls().fstat(fd, &st) != 0) return errno;
    status = entryStatusOf(st);
    return 0;
}

bool FileAccess::mayList(const QByteArray& folder) {
    // With flags 0 the check uses the real user and group ids, not the effective ones. R_OK lets
    // names be read, X_OK lets entries be reached.
    return calls().faccessat(AT_FDCWD, folder.constData(), R_OK | X_OK, 0) == 0;
}

int FileAccess::openToRead(int folder, const QByteArray& name, int& error) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
    const int fd = calls().openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    error = fd < 0 ? errno : 0;
    return fd;
}

qint64 FileAccess::read(int fd, char* data, qint64 size, int& error) {
    for (;;) {
        const ssize_t n = calls().read(fd, data, size_t(size));
        // May be fewer bytes than asked for; 0 is the end of the file. error is set only on
        // failure.
        if (n >= 0) return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

void FileAccess::closeReadOnly(int fd) { calls().close(fd); }

bool FileAccess::standardErrorIsTerminal() { return calls().isatty(STDERR_FILENO) == 1; }

bool FileAccess::standardOutputPending() { return __fpending(stdout) != 0; }
