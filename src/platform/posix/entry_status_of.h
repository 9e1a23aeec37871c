// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include "platform/entry_status.h"

// The face's record of an entry, from the system's own.
inline EntryStatus entryStatusOf(const struct stat& st) {
    EntryStatus status;
    // S_ISLNK can match only when the caller looked without following links; a followed link shows
    // up as what it leads to. There is no final else, so an unmatched type leaves kind as
    // EntryStatus initialises it.
    if (S_ISREG(st.st_mode)) {
        status.kind = EntryStatus::Kind::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        status.kind = EntryStatus::Kind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        status.kind = EntryStatus::Kind::Link;
    } else if (S_ISFIFO(st.st_mode)) {
        status.kind = EntryStatus::Kind::Fifo;
    } else if (S_ISSOCK(st.st_mode)) {
        status.kind = EntryStatus::Kind::Socket;
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        status.kind = EntryStatus::Kind::Device;
    }
    status.device = quint64(st.st_dev);
    status.inode = quint64(st.st_ino);
    status.links = quint64(st.st_nlink);
    status.owner = quint32(st.st_uid);
    status.group = quint32(st.st_gid);
    // Drops the type bits, keeps set-user-id, set-group-id and sticky: 0100644 becomes 0644,
    // 0104755 becomes 04755.
    status.mode = quint32(st.st_mode & 07777);
    status.size = qint64(st.st_size);
    return status;
}
