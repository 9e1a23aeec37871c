// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "platform/entry_status.h"

// Whether two names are one entry of a folder: the one rule that every check
// of "the same file" applies (two outputs, an output and a frame, two targets
// of one commit, two sets' sheets). An entry is a folder held open plus a name
// read in it; the rule sees what the system tells of both names:
//
// - the same name in the same folder is one entry, whether it exists or not;
// - otherwise both must exist, neither as a symbolic link;
// - one file (the same device and inode number; inode number 0, which some
//   file systems give every file, never makes one file) of one name is then
//   one entry under both spellings: the file system found it by folding one of
//   them (letter case, Unicode normalisation);
// - a file of several names (hard links) is two entries, unless one spelling
//   is no entry of the folder's listing: then the file system folded it;
// - numbers that differ, or none, are not trusted either way: some file
//   systems give each spelling of a name a number of its own (fusefat without
//   use_ino, exfat-fuse). Two spellings that fold alike and tell the same of
//   their file (size, mode, owner), one of them no entry of the folder's
//   listing, are one entry found by folding.
//
// Folders are one folder when they are one file system's one inode, whatever
// links or bind mounts lead there.
//
// Every look-up goes through FileCalls, so that a test can make a folder behave
// as any file system does.
class EntryIdentity {
public:
    // Whether a name is an entry of the folder's listing.
    using Listed = std::function<bool(const QByteArray& name)>;

    // name in the folder held open as folder, a descriptor that must outlive
    // this; both looked up now. Throws PlatformError naming shown when either
    // cannot be looked at (a missing entry is none).
    EntryIdentity(int folder, const QByteArray& name, const QString& shown);
    // name in the folder at folderPath, which this opens (to look at, not to
    // read) and holds. A folder that is missing or none is not found; an
    // entry that cannot be looked at counts as missing, for the save that
    // follows to report.
    EntryIdentity(const QByteArray& folderPath, const QByteArray& name);
    ~EntryIdentity();
    EntryIdentity(EntryIdentity&& other) noexcept;
    EntryIdentity(const EntryIdentity&) = delete;
    EntryIdentity& operator=(const EntryIdentity&) = delete;
    EntryIdentity& operator=(EntryIdentity&&) = delete;

    bool folderFound() const { return folder_ >= 0; }
    // The folder's descriptor (-1 when not found) and the entry's name there.
    int folder() const { return folder_; }
    const QByteArray& name() const { return name_; }
    const EntryStatus& folderStatus() const { return folderStatus_; }
    // What the name is, a final link not followed; nothing where the folder
    // has no such entry.
    const std::optional<EntryStatus>& status() const { return status_; }
    // Whether the entry exists as something other than a symbolic link.
    bool exists() const { return status_ && !status_->isLink(); }
    // Whether the entry lies directly in the folder that folder describes.
    bool isIn(const EntryStatus& folder) const;

    // Whether both are one entry, by the rule above. listed tells whether a
    // name is an entry of the folder's listing; without it the folder is read
    // when the rule needs it. Throws PlatformError when it must be read and
    // cannot be.
    bool sameAs(const EntryIdentity& other, const Listed& listed = {}) const;

    // The rule on what the system told of names a and b of one folder
    // (nothing: no such entry); listed is asked only for a file of several names
    // or for spellings that fold alike.
    static bool oneEntry(const QByteArray& a, const std::optional<EntryStatus>& atA,
                         const QByteArray& b, const std::optional<EntryStatus>& atB,
                         const Listed& listed);
    // Whether a and b are one file: inode number 0 names none.
    static bool oneFile(const EntryStatus& a, const EntryStatus& b);
    // Whether a and b tell the same of a file but its number: its kind,
    // device, names, owner, group, mode and size.
    static bool alike(const EntryStatus& a, const EntryStatus& b);
    // Whether a and b describe one folder.
    static bool sameFolder(const EntryStatus& a, const EntryStatus& b);
    // A name as a folder that ignores letter case compares it: Unicode
    // normalisation form C, then case folded.
    static QString folded(const QString& name);

    // What name in folder is, a final link not followed; nothing when there is
    // no such entry. Throws PlatformError naming shown on any other failure.
    static std::optional<EntryStatus> lookUp(int folder, const QByteArray& name,
                                             const QString& shown);
    // What name in folder leads to, links followed; nothing, and the system's
    // error in *error, when it leads nowhere or cannot be followed.
    static std::optional<EntryStatus> follow(int folder, const QByteArray& name, int* error);
    // The folder's own status; throws PlatformError naming shown.
    static EntryStatus statusOf(int folder, const QString& shown);
    // Whether folder's listing, read afresh, holds an entry of each name.
    // Throws PlatformError naming shown when it cannot be read to the end.
    static std::pair<bool, bool> listed(int folder, const QByteArray& a, const QByteArray& b,
                                        const QString& shown);

    // Whether the folder tells letter case apart: first from an entry it
    // holds already whose name in other letter case finds it (or nothing),
    // else by a hidden file of this process's own that it creates there,
    // reads back by its name in capitals and removes (by its words, not its
    // inode number, which some file systems change per spelling). Nothing
    // when the hidden file cannot be made or the folder keeps whatever is
    // made in it (append-only, immutable). Throws PlatformError when the file,
    // once made, cannot be removed.
    static std::optional<bool> tellsCaseApart(const QString& folder);
    // The same for the folder held open at folder, whatever its path leads to
    // now; shown names it in errors.
    static std::optional<bool> tellsCaseApart(int folder, const QString& shown);

private:
    int folder_ = -1;
    bool ownsFolder_ = false;
    QByteArray name_;
    QString shown_;
    EntryStatus folderStatus_;
    std::optional<EntryStatus> status_;
};
