// SPDX-License-Identifier: MIT
#include "platform/file_calls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// openat takes its mode through varargs; the table wants a plain signature.
int openAt(int folder, const char* path, int flags, mode_t mode) {
    return ::openat(folder, path, flags, mode);
}

// Offset 0 with length 0 covers the file to its end; this promises no durability, so an fsync must
// still follow.
int startWritingBack(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int getInodeFlags(int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); }

const FileCalls* inUse = &FileCalls::system;

}  // namespace

// Filled by position, in the order of the struct's members: startWritingBack, fsync and close
// share one signature, so swapping them would still compile.
const FileCalls FileCalls::system = {
    openAt,     ::write,     startWritingBack, ::fsync,       ::close,         ::linkat,
    ::renameat, ::renameat2, ::unlinkat,       ::flock,       ::clock_gettime, ::nanosleep,
    ::readdir,  ::fstatat,   ::read,           getInodeFlags, ::fdopendir,     ::closedir,
};

const FileCalls& FileCalls::current() { return *inUse; }

FileCalls::Replacement::Replacement(const FileCalls& calls) : calls_(calls), before_(inUse) {
    // Points at the member copy, so the caller's table may go first.
    inUse = &calls_;
}

// Nested replacements must end in reverse order, or inUse would point into a destroyed one.
FileCalls::Replacement::~Replacement() { inUse = before_; }
