// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include "platform/entry_status.h"

// The small calls on files and descriptors that the code above the system
// makes, each answering with the system's error number (errno's values, as
// PlatformError::systemReason words them) rather than throwing, so that the
// caller decides what a failure means. Descriptors are ints, as the C library
// has them on every platform.
class FileAccess {
public:
    enum class Links { Follow, NoFollow };

    // Stands for the current folder where a call takes a folder's descriptor.
    static const int currentFolder;

    // What name in the folder held open as folder is: 0, or the system's error.
    static int statusAt(int folder, const QByteArray& name, Links links, EntryStatus& status);
    // The same for a path, relative to the current folder.
    static int status(const QByteArray& path, Links links, EntryStatus& status);
    // What an open descriptor is.
    static int statusOfOpen(int fd, EntryStatus& status);
    // Whether this user may read the folder and open what it holds.
    static bool mayList(const QByteArray& folder);

    // Opens name in folder to read, without blocking (a FIFO in a frame's
    // place) and kept from programs started later: the descriptor, or -1 with
    // error set.
    static int openToRead(int folder, const QByteArray& name, int& error);
    // Reads at most size bytes, going on after an interruption: how many, 0 at
    // the end, or -1 with error set.
    static qint64 read(int fd, char* data, qint64 size, int& error);
    // Closes a descriptor that was opened only to read. Nothing was written
    // through it, so its close has nothing to lose and its result is not
    // looked at.
    static void closeReadOnly(int fd);

    // Whether standard error is a terminal.
    static bool standardErrorIsTerminal();
    // Whether the standard output stream holds bytes it has not yet written.
    static bool standardOutputPending();
};
