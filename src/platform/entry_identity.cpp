// SPDX-License-Identifier: MIT
#include "platform/entry_identity.h"

#include <QFile>

#include <utility>

// The rule itself, the same on every platform. What the system tells of a
// name, and the folder's listing, are the implementation's.

EntryIdentity::EntryIdentity(int folder, const QByteArray& name, const QString& shown)
    : folder_(folder), name_(name), shown_(shown) {
    folderStatus_ = statusOf(folder, shown);
    status_ = lookUp(folder, name, shown);
}

EntryIdentity::EntryIdentity(EntryIdentity&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      ownsFolder_(std::exchange(other.ownsFolder_, false)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      folderStatus_(other.folderStatus_),
      status_(std::move(other.status_)) {}

bool EntryIdentity::isIn(const EntryStatus& folder) const {
    return folderFound() && sameFolder(folderStatus_, folder);
}

bool EntryIdentity::sameAs(const EntryIdentity& other, const Listed& listed) const {
    if (!folderFound() || !other.folderFound() || !sameFolder(folderStatus_, other.folderStatus_)) {
        return false;
    }
    if (listed) return oneEntry(name_, status_, other.name_, other.status_, listed);
    // Read once, and only for a file of several names.
    std::optional<std::pair<bool, bool>> read;
    return oneEntry(name_, status_, other.name_, other.status_, [&](const QByteArray& name) {
        if (!read) read = EntryIdentity::listed(folder_, name_, other.name_, shown_);
        return name == name_ ? read->first : read->second;
    });
}

bool EntryIdentity::oneEntry(const QByteArray& a, const std::optional<EntryStatus>& atA,
                             const QByteArray& b, const std::optional<EntryStatus>& atB,
                             const Listed& listed) {
    if (a == b) return true;
    if (!atA || !atB || atA->isLink() || atB->isLink()) return false;
    if (oneFile(*atA, *atB)) {
        if (atA->links <= 1) return true;
        // Only hard links keep two entries of their own for one file.
        return !(listed(a) && listed(b));
    }
    // The numbers differ or are none, which proves nothing where a file system
    // makes them up per spelling (FUSE's FAT without use_ino, exFAT): two
    // spellings that fold alike and tell the same of their file, one of them
    // no entry of the listing, were found by folding, so they reach one entry.
    // (A listing read before a rival's file appeared can only refuse a save
    // it need not have, never let one replace a frame.)
    if (!alike(*atA, *atB) || folded(QFile::decodeName(a)) != folded(QFile::decodeName(b))) {
        return false;
    }
    return !(listed(a) && listed(b));
}

bool EntryIdentity::oneFile(const EntryStatus& a, const EntryStatus& b) {
    return a.inode != 0 && a.device == b.device && a.inode == b.inode;
}

bool EntryIdentity::alike(const EntryStatus& a, const EntryStatus& b) {
    return a.kind == b.kind && a.device == b.device && a.links == b.links && a.owner == b.owner &&
           a.group == b.group && a.mode == b.mode && a.size == b.size;
}

bool EntryIdentity::sameFolder(const EntryStatus& a, const EntryStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

QString EntryIdentity::folded(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}
