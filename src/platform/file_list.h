// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "platform/directory_entry.h"
#include "platform/entry_status.h"
#include "platform/held_folder.h"

// The file list without its widget: the regular files of one folder whose names
// match a pattern (letter case ignored, hidden files left out), in FileNameOrder.
// It reads the folder only when its folder or its pattern is set; files that come
// or go afterwards change nothing until then.
//
// It reads a folder by its path (the window, which follows the folder the
// user browses to), or through one descriptor it holds open (openFolder), so
// that a run reads one folder from its listing to its last frame, whatever
// becomes of the path meanwhile (a link switched to another render).
//
// This is the one place that decides which of a folder's files are entries:
// the listing, the files it must leave out and the test of a single name all
// apply the same rule.
class FileList {
public:
    // An entry that matches the pattern but that the list cannot take: its
    // name as the system has it, and why.
    struct PassedOver {
        QByteArray name;
        QString reason;
    };
    // An entry that is a symbolic link, and the file it led to when listed.
    struct Link {
        QString name;
        EntryStatus file;
    };

    // Lists every file until a pattern is set.
    FileList();
    ~FileList();
    FileList(FileList&& other) noexcept = default;
    FileList& operator=(FileList&& other) noexcept = default;

    const QString& folder() const { return folder_; }
    // Reads the folder by its path, now and on each reread.
    void setFolder(const QString& folder);
    // Opens the folder once and holds it open: this listing, every reread and
    // each entry opened through folderFd() are of that one folder. A folder
    // that cannot be opened is not readable. Throws Interruption::Stopped when
    // a signal is noted while it is read: the listing would be cut short.
    void openFolder(const QString& folder);
    // The folder held open by openFolder, for calls relative to it; -1 when
    // the list reads by path.
    int folderFd() const;

    const QString& pattern() const { return pattern_; }
    void setPattern(const QString& pattern);

    int count() const { return int(entries_.size()); }
    const QStringList& entries() const { return entries_; }
    // False when the folder could not be read, every entry to the end: then the
    // list has no entries.
    bool readable() const { return readable_; }
    // When the folder is not readable, the system's reason, where it gave one.
    const QString& unreadableReason() const { return unreadableReason_; }
    // The regular files matching the pattern that the list cannot hold: names
    // that are not valid UTF-8, which no QString opens. Shown as ShownName
    // shows them, sorted.
    const QStringList& unlisted() const { return unlisted_; }
    // The matching entries, not hidden, that are links the system cannot
    // follow (leading nowhere, or round a loop), in FileNameOrder, each with
    // the system's reason. The count leaves them out.
    const QList<PassedOver>& passedOver() const { return passedOver_; }
    // What the listing learnt of the entries that are symbolic links, in the
    // order it read them, so that no check of outputs reads the folder again.
    const QList<Link>& links() const { return links_; }
    // Whether the last listing held an entry of this name, whether the
    // pattern picks it or not.
    bool listed(const QByteArray& name) const { return names_.contains(name); }

    // Selects entry index; throws PlatformError when the list has no such entry.
    void select(int index);
    // -1 while nothing is selected.
    int selectedIndex() const { return selected_; }
    // The selected entry's name, without its folder; empty when nothing is selected.
    QString selectedName() const;

    // Lists a folder as the file list does, without keeping it.
    static QStringList read(const QString& folder, const QString& pattern,
                            bool* readable = nullptr);

    // Whether a regular file of this name would be an entry under pattern.
    static bool matches(const QString& name, const QString& pattern);
    // Whether an entry of the folder at folderFd, as the folder's listing gave
    // it, is an entry under pattern: the listing's own rule, name and kind.
    static bool isEntry(int folderFd, const DirectoryEntry::Listed& entry, const QString& pattern);

private:
    void reread();

    QString folder_;
    QString pattern_;
    QStringList entries_;
    QStringList unlisted_;
    QList<PassedOver> passedOver_;
    QList<Link> links_;
    QSet<QByteArray> names_;
    int selected_ = -1;
    bool readable_ = true;
    QString unreadableReason_;
    bool held_ = false;  // read through heldFolder_ (openFolder), not by the path
    std::unique_ptr<HeldFolder> heldFolder_;
};
