// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// What the system tells of one entry of a folder, in terms every platform has:
// what the entry is, which file it names and how many names that file has.
// It replaces the system's own record (struct stat) wherever the code above
// the system looks at an entry.
struct EntryStatus {
    // Fifo, Socket and Device only where the system tells them apart;
    // anything else is Other.
    enum class Kind { Regular, Folder, Link, Fifo, Socket, Device, Other };

    Kind kind = Kind::Other;
    quint64 device = 0;  // the file system the file lies on
    quint64 inode = 0;   // the file's number there; 0 where the file system keeps none
    quint64 links = 0;   // the file's names in all folders (hard links)
    quint32 owner = 0;   // the user the file belongs to
    quint32 group = 0;   // and its group
    quint32 mode = 0;    // its permission bits, set-id and sticky bits included (07777)
    qint64 size = 0;     // in bytes

    bool isRegular() const { return kind == Kind::Regular; }
    bool isFolder() const { return kind == Kind::Folder; }
    bool isLink() const { return kind == Kind::Link; }
};
