// SPDX-License-Identifier: MIT
#include "app/widgets/directory_list.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSet>
#include <QStyle>

#include <algorithm>
#include <functional>
#include <optional>

#include "app/widgets/focus_event_filter.h"
#include "app/widgets/scroll_bar_container_accessible.h"
#include "platform/file_name_order.h"

namespace {

constexpr int pathRole = Qt::UserRole;

QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir(path).absolutePath());
}

QAccessible::UpdateHandler handlerBeforeRowFocus = nullptr;

// The focus coming to a folder list is told of as the focus on its highlighted
// row, as the list's own moves of the highlight are. Told of the list alone, a
// screen reader asks the list for its selected row, and Qt answers a tree's
// selection with the row that has the selected item's row number among the
// top rows (the root's, for the open folder that is the first sub-folder):
// Orca 48 reads "/" then, Orca 43 no row at all.
void tellFocusOnCurrentRow(QAccessibleEvent* event);

void passOnFromRowFocus(QAccessibleEvent* event) {
    if (handlerBeforeRowFocus) {
        handlerBeforeRowFocus(event);
        return;
    }
    // No handler before: the event goes to the platform's accessibility bridge.
    // The handler in place is put back: the handlers after this one pass
    // events on to it.
    const QAccessible::UpdateHandler inPlace = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(inPlace);
}

void tellFocusOnCurrentRow(QAccessibleEvent* event) {
    if (event->type() == QAccessible::Focus && event->child() < 0 &&
        qobject_cast<DirectoryList*>(event->object())) {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(event->object());
        if (QAccessibleInterface* row = list ? list->focusChild() : nullptr) {
            QAccessibleEvent rowFocus(row, QAccessible::Focus);
            passOnFromRowFocus(&rowFocus);
            return;
        }
    }
    passOnFromRowFocus(event);
}

// A folder's path with one '/' at its end, for the names in it.
QString withSeparator(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

}  // namespace

DirectoryList::DirectoryList(const QString& folder, QWidget* parent)
    : QTreeWidget(parent),
      folder_(cleanAbsolute(folder)),
      openIcon_(style()->standardIcon(QStyle::SP_DirOpenIcon)),
      closedIcon_(style()->standardIcon(QStyle::SP_DirClosedIcon)) {
    ScrollBarContainerAccessible::install();
    static const bool rowFocusTold = [] {
        handlerBeforeRowFocus = QAccessible::installUpdateHandler(tellFocusOnCurrentRow);
        return true;
    }();
    (void)rowFocusTold;
    setHeaderHidden(true);
    setColumnCount(1);
    // Screen readers are shown the header even while it is hidden: it names
    // the column, not Qt's "1".
    setHeaderLabel(QStringLiteral("Folder"));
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
    // Readers hear of the rows once they stand, not of those passed through.
    std::optional<FocusEventFilter> hold(std::in_place, this, FocusEventFilter::Drop::Everything);
    // Cleared first: opening a folder always tells of the open folder, even
    // when its row stays the current one.
    setCurrentItem(nullptr);
    // The chain from the root down to the open folder, each the only child of
    // the one above.
    QString path = rootOf(folder_);
    QTreeWidgetItem* openItem =
        showChildren(invisibleRootItem(), {{QDir::toNativeSeparators(path), path}}, openIcon_)
            .front();
    for (const QString& part :
         folder_.mid(path.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path = withSeparator(path) + part;
        openItem = showChildren(openItem, {{part, path}}, openIcon_).front();
    }

    const QFileInfo info(folder_);
    readable_ = info.isDir() && info.isReadable() && info.isExecutable();
    QStringList names;
    if (readable_) {
        names = QDir(folder_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return FileNameOrder::less(a, b); });
    }
    const QString prefix = withSeparator(folder_);
    QList<Row> subFolders;
    subFolders.reserve(names.size());
    for (const QString& name : names) subFolders.push_back({name, prefix + name});
    for (QTreeWidgetItem* item : showChildren(openItem, subFolders, closedIcon_)) {
        showChildren(item, {}, closedIcon_);
    }
    // Only the chain is expanded: a folder without sub-folders listed is read
    // out as a plain row, not as expanded.
    for (QTreeWidgetItem* item = openItem; item; item = item->parent()) {
        if (item->childCount() > 0) item->setExpanded(true);
    }
    hold.reset();
    setCurrentItem(openItem);
    scrollToItem(openItem);
    // Screen readers name the list by the folder it has open.
    setAccessibleName(QStringLiteral("Folder %1").arg(QDir::toNativeSeparators(folder_)));
}

QList<QTreeWidgetItem*> DirectoryList::showChildren(QTreeWidgetItem* parent, const QList<Row>& rows,
                                                    const QIcon& icon) {
    // The rows are changed in place, not cleared and made again: a screen
    // reader may still be asking about a row it just heard of, and a row
    // deleted under it is an error to the accessibility bridge. A folder
    // listed before keeps its row (the one opened, the one left); any other
    // row shows the next folder wanted; only what is left over is deleted.
    QHash<QString, int> wanted;
    for (int i = 0; i < rows.size(); ++i) wanted.insert(rows[i].path, i);
    QSet<QString> shownLater;
    for (int i = 0; i < parent->childCount(); ++i) shownLater.insert(pathOf(parent->child(i)));

    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    int at = 0;
    for (int next = 0; next < rows.size(); ++at) {
        QTreeWidgetItem* item = parent->child(at);
        const Row& row = rows[next];
        if (item) {
            const QString shown = pathOf(item);
            shownLater.remove(shown);
            const int wantedAt = wanted.value(shown, -1);
            if (wantedAt > next || (wantedAt < next && shownLater.contains(row.path))) {
                // The folder shown here comes later, or the one wanted next is
                // shown further down: a new row, or this one goes.
                if (wantedAt > next) {
                    shownLater.insert(shown);
                    item = new QTreeWidgetItem;
                    parent->insertChild(at, item);
                } else {
                    delete parent->takeChild(at--);
                    continue;
                }
            }
        } else {
            item = new QTreeWidgetItem;
            parent->addChild(item);
        }
        if (item->text(0) != row.text) item->setText(0, row.text);
        if (pathOf(item) != row.path) item->setData(0, pathRole, row.path);
        if (item->icon(0).cacheKey() != icon.cacheKey()) item->setIcon(0, icon);
        items.push_back(item);
        ++next;
    }
    while (parent->childCount() > at) delete parent->takeChild(parent->childCount() - 1);
    return items;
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

QString DirectoryList::rootOf(const QString& path) {
#ifdef Q_OS_WIN
    // A drive's root ("C:/"), or a share's ("//server/share").
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) return path.left(2) + QLatin1Char('/');
    if (path.startsWith(QLatin1String("//"))) {
        const qsizetype share = path.indexOf(QLatin1Char('/'), 2);
        const qsizetype end = share < 0 ? -1 : path.indexOf(QLatin1Char('/'), share + 1);
        return end < 0 ? path : path.left(end);
    }
#else
    Q_UNUSED(path);
#endif
    return QStringLiteral("/");
}

QTreeWidgetItem* DirectoryList::itemFor(const QString& folder) const {
    const QString clean = cleanAbsolute(folder);
    const QString root = rootOf(clean);
    const QList<QTreeWidgetItem*> named =
        findItems(clean == root ? QDir::toNativeSeparators(root) : QFileInfo(clean).fileName(),
                  Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchCaseSensitive);
    for (QTreeWidgetItem* item : named) {
        if (pathOf(item) == clean) return item;
    }
    return nullptr;
}
