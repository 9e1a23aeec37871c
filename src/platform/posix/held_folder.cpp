// SPDX-License-Identifier: MIT
#include "platform/held_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/folder_stream.h"

// Opens a folder once and holds it as a directory stream, whose descriptor also serves access
// checks and lookups. A failed open leaves no stream and puts errno in error_; fd() then gives -1
// and mayList() false.
HeldFolder::HeldFolder(const QByteArray& path) {
    const FileCalls& calls = FileCalls::current();
    // One descriptor for the folder, its listing and its entries' opens.
    const int fd = calls.openat(AT_FDCWD, path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    DIR* dir = calls.fdopendir(fd);
    if (!dir) {
        error_ = errno;
        // Only a successful fdopendir takes the descriptor over, so here it is still ours to
        // close; errno was saved first because closing may change it.
        FileAccess::closeReadOnly(fd);
        return;
    }
    stream_ = new Stream{dir};
}

void HeldFolder::close() {
    if (!stream_) return;
    // Opened only to read (FileAccess::closeReadOnly): nothing to lose.
    FileCalls::current().closedir(stream_->dir);
    delete stream_;
    stream_ = nullptr;
}

// The stream owns this descriptor: closedir ends it, so callers must not close it.
int HeldFolder::fd() const { return stream_ ? dirfd(stream_->dir) : -1; }

bool HeldFolder::mayList() {
    if (!stream_) return false;
    // "." is looked up from the descriptor, so the check meets the held folder even if its path
    // now names another.
    if (FileCalls::current().faccessat(fd(), ".", R_OK | X_OK, 0) == 0) return true;
    error_ = errno;
    return false;
}
