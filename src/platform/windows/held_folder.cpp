// SPDX-License-Identifier: MIT
#include "platform/held_folder.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/windows/folder_stream.h"
#include "platform/windows/win_system.h"

HeldFolder::HeldFolder(const QByteArray& path) {
    // One handle for the folder, its listing and its entries' opens.
    const HANDLE handle = win::openFolder(win::systemPath(path));
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = win::lastErrno();
        return;
    }
    EntryStatus status;
    if (const int error = win::statusOfHandle(handle, status)) {
        error_ = error;
        win::calls().closeHandle(handle);
        return;
    }
    if (!status.isFolder()) {
        error_ = ENOTDIR;
        win::calls().closeHandle(handle);
        return;
    }
    const int fd = win::descriptorOf(handle, _O_RDONLY);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    stream_ = new Stream{fd};
}

void HeldFolder::close() {
    if (!stream_) return;
    FileAccess::closeReadOnly(stream_->fd);
    delete stream_;
    stream_ = nullptr;
}

int HeldFolder::fd() const { return stream_ ? stream_->fd : -1; }

bool HeldFolder::mayList() {
    if (!stream_) return false;
    // Opened to list it already: what its opening asked is what listing needs.
    return true;
}
