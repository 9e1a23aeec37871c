// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/entry_status.h"

// What a file that replaces another keeps of it, as an editor or cp onto an
// existing file keeps it: its owner and group where this user may give them,
// its mode, its access ACL, and its extended attributes (user.* always,
// security.* and trusted.* where this user may set them). A file system that
// holds no ACLs or attributes is no failure; any other failure to keep them is.
class FileMetadata {
public:
    // Gives the new file fd what the old one, entry name in folder (which
    // old describes), carries. Throws PlatformError without a file, with the
    // system's reason.
    static void carryOver(int folder, const QByteArray& name, const EntryStatus& old, int fd);
};
