// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidget>

// The directory list: the open folder's path from the root down, each ancestor
// one level deeper than the one before, and under the open folder its
// sub-folders. Double-click or Enter on a folder opens it. Opening a folder other
// than the one open emits changed() before the call returns, as the user's pick
// does; opening the one open emits nothing.
class DirectoryList : public QTreeWidget {
    Q_OBJECT

public:
    // Shows folder from the start, emitting nothing.
    explicit DirectoryList(const QString& folder, QWidget* parent = nullptr);

    // The open folder: an absolute, clean path.
    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder);

    // False when the open folder could not be listed (gone, no permission, no
    // medium): it then shows no sub-folders, and its ancestors stay to browse.
    bool readable() const { return readable_; }

    // The folders listed, top to bottom, as absolute paths.
    QStringList shownFolders() const;
    // The listed item for a folder, or nullptr.
    QTreeWidgetItem* itemFor(const QString& folder) const;
    static QString pathOf(const QTreeWidgetItem* item);

signals:
    void changed();

protected:
    // Enter opens the highlighted folder. On the open folder itself there is
    // nothing to open, and the key goes on to the window (its default button).
    void keyPressEvent(QKeyEvent* event) override;
    // No expand or collapse marks: the chain is always open, and the indent
    // alone shows the depth.
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}

private:
    void rebuild();
    void open(QTreeWidgetItem* item);

    QString folder_;
    bool readable_ = false;
};
