// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

// The directory list: the open folder's path from the root down, each ancestor
// one level deeper than the one before, and under the open folder its
// sub-folders. Double-click or Space on a folder opens it; Enter is left to the
// window's default button. Opening a folder other than the one open emits
// changed() before the call returns, as the user's pick does; opening the one
// open emits nothing. Screen readers know it as "Folder" and the open folder's path.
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
    // The root folder of a clean, absolute path: "/"; on Windows its drive's
    // ("C:/") or its share's ("//server/share"). The list shows it, as every
    // folder, in the system's separators.
    static QString rootOf(const QString& path);

signals:
    void changed();

protected:
    // Space opens the highlighted folder (on the open folder it does nothing).
    // Enter always goes on to the window, whose default button takes it.
    void keyPressEvent(QKeyEvent* event) override;
    // Screen readers hear of the highlighted folder only while the list has
    // the keyboard focus: opening a folder from the drive list leaves them there.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // No expand or collapse marks: the chain is always open, and the indent
    // alone shows the depth.
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}

private:
    void rebuild();
    struct Row {
        QString text;
        QString path;
    };
    // Makes parent's children show rows, with icon, and returns them in order.
    static QList<QTreeWidgetItem*> showChildren(QTreeWidgetItem* parent, const QList<Row>& rows,
                                                const QIcon& icon);
    void open(QTreeWidgetItem* item);

    QString folder_;
    bool readable_ = false;
    QIcon openIcon_;
    QIcon closedIcon_;
};
