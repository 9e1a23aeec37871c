// SPDX-License-Identifier: MIT
#include "platform/file_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// openat takes its mode through varargs; the table wants a plain signature.
int openAt(int folder, const char* path, int flags, mode_t mode) {
    return ::openat(folder, path, flags, mode);
}

int startWritingBack(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

const FileCalls* inUse = &FileCalls::system;

}  // namespace

// The values are matched to the fields by position, so their order must follow the struct's
// declaration.
const FileCalls FileCalls::system = {
    openAt,   ::write,    startWritingBack, ::fdatasync, ::fsync,   ::close,
    ::linkat, ::renameat, ::unlinkat,       ::flock,     ::readdir,
};

const FileCalls& FileCalls::current() { return *inUse; }

// The table is copied, so the caller's need not outlive this object. before_ takes the old pointer
// before the body overwrites it.
FileCalls::Replacement::Replacement(const FileCalls& calls) : calls_(calls), before_(inUse) {
    inUse = &calls_;
}

// Nested replacements must end in reverse order, or inUse could point into a destroyed one.
FileCalls::Replacement::~Replacement() { inUse = before_; }
