// SPDX-License-Identifier: MIT
#pragma once

#include <QListWidget>

#include "platform/file_list.h"

// The file list on screen: a FileList and a list widget that shows its entries
// in its order. The widget only shows; the FileList is what the program reads.
class FileListView : public QListWidget {
    Q_OBJECT

public:
    explicit FileListView(QWidget* parent = nullptr);

    FileList& fileList() { return list_; }
    const FileList& fileList() const { return list_; }

    // Each re-reads the folder and shows the new entries.
    void setFolder(const QString& folder);
    void setPattern(const QString& pattern);

    // Shows the FileList's selection, after the program has selected in it.
    void showSelection();

protected:
    // Screen readers hear of a new current entry only while the list has the
    // keyboard focus, which it never takes.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void showEntries();

    FileList list_;
};
