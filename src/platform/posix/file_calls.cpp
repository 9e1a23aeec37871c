// SPDX-License-Identifier: MIT
#include "platform/posix/file_calls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Calls that take an argument through varargs, or that the C library names
// otherwise; the table wants plain signatures.
int openAt(int folder, const char* path, int flags, mode_t mode) {
    // mode counts only when flags can create a file; otherwise it is ignored.
    return ::openat(folder, path, flags, mode);
}

int startWritingBack(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int controlDescriptor(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

int readInodeFlags(int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); }

int readCapabilities(__user_cap_header_struct* header, __user_cap_data_struct* data) {
    return int(::syscall(SYS_capget, header, data));
}

// Shared by the whole process and set from a constant address, so it is valid before any
// constructor runs.
const FileCalls* inUse = &FileCalls::system;

}  // namespace

// Filled by position, so the order must match the fields of FileCalls. Neighbours with the same
// signature, such as startWriteback, fsync and close, could be swapped without the compiler
// noticing.
const FileCalls FileCalls::system = {
    openAt,
    ::write,
    startWritingBack,
    ::fsync,
    ::close,
    ::linkat,
    ::renameat,
    ::renameat2,
    ::unlinkat,
    ::flock,
    ::clock_gettime,
    ::nanosleep,
    ::readdir,
    ::fstatat,
    ::read,
    ::fstat,
    ::faccessat,
    ::readlinkat,
    ::fstatfs,
    ::fpathconf,
    controlDescriptor,
    ::dup2,
    ::isatty,
    ::mkdirat,
    ::fdopendir,
    ::rewinddir,
    ::closedir,
    readInodeFlags,
    readCapabilities,
    ::geteuid,
    ::fchown,
    ::fchmod,
    ::llistxattr,
    ::lgetxattr,
    ::fsetxattr,
    ::socketpair,
    ::fork,
    ::ppoll,
    ::send,
    ::recv,
    ::kill,
    ::waitpid,
    ::sigaction,
    ::pthread_sigmask,
    ::raise,
};

// The reference may point into a Replacement, so it must not be kept beyond that object's life.
const FileCalls& FileCalls::current() { return *inUse; }

FileCalls::Replacement::Replacement(const FileCalls& calls) : calls_(calls), before_(inUse) {
    // Points at the object's own copy, so the caller's table may go away first.
    inUse = &calls_;
}

// Replacements must end in reverse order. With A put in use and then B, ending B brings A back and
// ending A brings back the system table; ending A first would leave B restoring a pointer into a
// dead A.
FileCalls::Replacement::~Replacement() { inUse = before_; }
