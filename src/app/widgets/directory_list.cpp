// SPDX-License-Identifier: MIT
#include "app/widgets/directory_list.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>

#include <algorithm>
#include <functional>

#include "app/widgets/focus_event_filter.h"
#include "platform/file_name_order.h"

namespace {

constexpr int pathRole = Qt::UserRole;

QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir(path).absolutePath());
}

}  // namespace

DirectoryList::DirectoryList(const QString& folder, QWidget* parent)
    : QTreeWidget(parent),
      folder_(cleanAbsolute(folder)),
      openIcon_(style()->standardIcon(QStyle::SP_DirOpenIcon)),
      closedIcon_(style()->standardIcon(QStyle::SP_DirClosedIcon)) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(8);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { open(item); });
    rebuild();
}

void DirectoryList::setFolder(const QString& folder) {
    const QString clean = cleanAbsolute(folder);
    if (clean == folder_) return;
    folder_ = clean;
    rebuild();
    emit changed();
}

QString DirectoryList::pathOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, pathRole).toString() : QString();
}

void DirectoryList::open(QTreeWidgetItem* item) {
    if (item) setFolder(pathOf(item));
}

void DirectoryList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        // In place of the view's own use of Space, which extends a type-ahead
        // search. On the open folder there is nothing to open.
        open(currentItem());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();  // for the default button, without activating the item
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void DirectoryList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    const FocusEventFilter filter(this);
    QTreeWidget::currentChanged(current, previous);
}

void DirectoryList::rebuild() {
    // The rows are changed in place, not cleared and made again: a screen
    // reader may still be asking about a row it just heard of, and a row
    // deleted under it is an error to the accessibility bridge.
    setCurrentItem(nullptr);
    // The chain from the root down to the open folder, each the only child of
    // the one above.
    QTreeWidgetItem* parentItem =
        showChild(invisibleRootItem(), 0, QStringLiteral("/"), QStringLiteral("/"), openIcon_);
    keepChildren(invisibleRootItem(), 1);
    QString path;
    for (const QString& part : folder_.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        QTreeWidgetItem* item = showChild(parentItem, 0, part, path, openIcon_);
        keepChildren(parentItem, 1);
        parentItem = item;
    }
    QTreeWidgetItem* openItem = parentItem;

    const QFileInfo info(folder_);
    readable_ = info.isDir() && info.isReadable() && info.isExecutable();
    QStringList names;
    if (readable_) {
        names = QDir(folder_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return FileNameOrder::less(a, b); });
    }
    const QString prefix = folder_ == QLatin1String("/") ? folder_ : folder_ + QLatin1Char('/');
    for (int i = 0; i < names.size(); ++i) {
        keepChildren(showChild(openItem, i, names[i], prefix + names[i], closedIcon_), 0);
    }
    keepChildren(openItem, static_cast<int>(names.size()));
    expandAll();
    setCurrentItem(openItem);
    scrollToItem(openItem);
    // Screen readers name the list by the folder it has open.
    setAccessibleName(QStringLiteral("Folder %1").arg(QDir::toNativeSeparators(folder_)));
}

QTreeWidgetItem* DirectoryList::showChild(QTreeWidgetItem* parent, int index, const QString& text,
                                          const QString& path, const QIcon& icon) {
    QTreeWidgetItem* item = parent->child(index);
    if (!item) {
        item = new QTreeWidgetItem(QStringList{text});
        parent->addChild(item);
    } else if (item->text(0) != text) {
        item->setText(0, text);
    }
    if (item->data(0, pathRole).toString() != path) item->setData(0, pathRole, path);
    if (item->icon(0).cacheKey() != icon.cacheKey()) item->setIcon(0, icon);
    return item;
}

void DirectoryList::keepChildren(QTreeWidgetItem* parent, int count) {
    while (parent->childCount() > count) delete parent->takeChild(parent->childCount() - 1);
}

QStringList DirectoryList::shownFolders() const {
    QStringList folders;
    std::function<void(const QTreeWidgetItem*)> walk = [&](const QTreeWidgetItem* item) {
        folders.push_back(pathOf(item));
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < topLevelItemCount(); ++i) walk(topLevelItem(i));
    return folders;
}

QTreeWidgetItem* DirectoryList::itemFor(const QString& folder) const {
    const QString clean = cleanAbsolute(folder);
    const QList<QTreeWidgetItem*> named = findItems(
        QFileInfo(clean).fileName().isEmpty() ? QStringLiteral("/") : QFileInfo(clean).fileName(),
        Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchCaseSensitive);
    for (QTreeWidgetItem* item : named) {
        if (pathOf(item) == clean) return item;
    }
    return nullptr;
}
