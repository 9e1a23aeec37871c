// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "platform/entry_identity.h"
#include "platform/entry_status.h"

class HeldFolder;

// The directory entry a path names: the folder that holds it and its name
// there, once a final symbolic link has been followed (dangling or not, as a
// save follows it). Whether two paths name one entry is EntryIdentity's rule,
// on the folder each reaches and the name in it; the entry need not exist.
class DirectoryEntry {
public:
    // One entry of a folder as its listing gives it: the name, and what the
    // listing says it is. Some file systems do not say (Unknown): the caller
    // then looks the entry up.
    struct Listed {
        enum class Kind { Regular, Folder, Link, Other, Unknown };
        const char* name;  // valid while the visit runs
        Kind kind;
    };
    // Called with the folder's descriptor, for calls relative to it, and the
    // entry; returns false to stop the listing.
    using Visit = std::function<bool(int folderFd, const Listed& entry)>;

    explicit DirectoryEntry(const QString& path);

    // The folder's path and the entry's name, as the system has them.
    const QByteArray& folder() const { return folder_; }
    const QByteArray& name() const { return name_; }

    // Whether both name one entry (EntryIdentity::sameAs). Throws
    // PlatformError when the folder must be read to tell and cannot be. Where
    // a folder is missing, the cleaned absolute paths are compared instead.
    bool sameAs(const DirectoryEntry& other) const;
    // Whether the entry exists as something other than a symbolic link.
    bool exists() const { return identity_.exists(); }
    // Whether the entry lies directly in the folder that folder describes.
    bool isIn(const EntryStatus& folder) const { return identity_.isIn(folder); }
    // The entry as the identity rule sees it: its folder held open, and what
    // the name was when this was made.
    const EntryIdentity& identity() const { return identity_; }

    // path with its final symbolic links followed, at most as many as the
    // kernel follows (maxLinks); relative targets are taken from the link's folder.
    static QByteArray followFinalLinks(const QByteArray& path);
    // Calls visit with each entry of folder but . and .. until it returns
    // false. Throws PlatformError (folder, the system's reason) when the folder
    // cannot be opened, read to the end or closed.
    static void forEachIn(const QByteArray& folder, const Visit& visit);
    // The same for a folder held open, read from its start and left open:
    // that folder, whatever has become of its path since; shown names it in
    // errors.
    static void forEachIn(const HeldFolder& folder, const QString& shown, const Visit& visit);
    // The folder part of a path ("." when it has none) and the name after it.
    static QByteArray folderOf(const QByteArray& path);
    static QByteArray nameOf(const QByteArray& path);

    // The kernel's own limit on the links it follows in one lookup, which
    // every walk of links here keeps to.
    static constexpr int maxLinks = 40;

private:
    // path once its final links are followed.
    DirectoryEntry(const QByteArray& resolved, int);

    QByteArray folder_;
    QByteArray name_;
    QString absolute_;
    EntryIdentity identity_;
};
