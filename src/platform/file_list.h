// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// The file list without its widget: the regular files of one folder whose names
// match a pattern (letter case ignored, hidden files left out), in FileNameOrder.
// It reads the folder only when its folder or its pattern is set; files that come
// or go afterwards change nothing until then.
//
// This is the one place that decides which of a folder's files are entries:
// the listing, the files it must leave out and the test of a single name all
// apply the same rule.
class FileList {
public:
    // Lists every file until a pattern is set.
    FileList();

    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder);

    const QString& pattern() const { return pattern_; }
    void setPattern(const QString& pattern);

    int count() const { return int(entries_.size()); }
    const QStringList& entries() const { return entries_; }
    // False when the folder could not be read, every entry to the end: then the
    // list has no entries.
    bool readable() const { return readable_; }
    // The regular files matching the pattern that the list cannot hold: names
    // that are not valid UTF-8, which no QString opens. Shown as ShownName
    // shows them, sorted.
    const QStringList& unlisted() const { return unlisted_; }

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

private:
    void reread();

    QString folder_;
    QString pattern_;
    QStringList entries_;
    QStringList unlisted_;
    int selected_ = -1;
    bool readable_ = true;
};
