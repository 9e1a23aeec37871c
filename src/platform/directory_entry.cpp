// SPDX-License-Identifier: MIT
#include "platform/directory_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// What is the same on every platform: paths split as Qt gives them (with '/'
// between their parts), and entries compared by the identity rule. Following
// links and listing folders are the implementation's.

QByteArray DirectoryEntry::folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray DirectoryEntry::nameOf(const QByteArray& path) {
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path; a path ending in a
    // slash gives an empty name.
    return path.mid(path.lastIndexOf('/') + 1);
}

DirectoryEntry::DirectoryEntry(const QString& path)
    : DirectoryEntry(followFinalLinks(QFile::encodeName(path)), 0) {}

DirectoryEntry::DirectoryEntry(const QByteArray& resolved, int)
    : folder_(folderOf(resolved)),
      name_(nameOf(resolved)),
      absolute_(QDir::cleanPath(QFileInfo(QFile::decodeName(resolved)).absoluteFilePath())),
      identity_(folder_, name_) {}

bool DirectoryEntry::sameAs(const DirectoryEntry& other) const {
    if (!identity_.folderFound() || !other.identity_.folderFound()) {
        return absolute_ == other.absolute_;
    }
    return identity_.sameAs(other.identity_);
}
