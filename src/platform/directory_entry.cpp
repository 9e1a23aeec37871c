// SPDX-License-Identifier: MIT
#include "platform/directory_entry.h"

// The parts of a path, as every platform's paths are split by the code above
// the system (with '/' between them, as Qt gives paths).

QByteArray DirectoryEntry::folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray DirectoryEntry::nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}
