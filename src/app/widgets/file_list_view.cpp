// SPDX-License-Identifier: MIT
#include "app/widgets/file_list_view.h"

#include "app/widgets/focus_event_filter.h"

FileListView::FileListView(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

void FileListView::setFolder(const QString& folder) {
    list_.setFolder(folder);
    showEntries();
}

void FileListView::setPattern(const QString& pattern) {
    list_.setPattern(pattern);
    showEntries();
}

void FileListView::showEntries() {
    clear();
    addItems(list_.entries());
}

void FileListView::showSelection() {
    const int index = list_.selectedIndex();
    setCurrentRow(index);
    if (index >= 0) scrollToItem(item(index));
}

void FileListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    const FocusEventFilter filter(this);
    QListWidget::currentChanged(current, previous);
}
