// SPDX-License-Identifier: MIT
#include "app/widgets/file_list_view.h"

#include <algorithm>

#include "app/widgets/focus_event_filter.h"
#include "app/widgets/scroll_bar_container_accessible.h"

FileListView::FileListView(QWidget* parent) : QListWidget(parent) {
    ScrollBarContainerAccessible::install();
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
    // Rows are renamed in place and only the difference added or removed, not
    // cleared and made again: a screen reader may still be asking about a row
    // it just heard of, and a row deleted under it is an error to the bridge.
    // Readers hear of the rows once they stand, not of those passed through.
    const FocusEventFilter hold(this, FocusEventFilter::Drop::Everything);
    setCurrentItem(nullptr);
    clearSelection();
    const QStringList& entries = list_.entries();
    const int shown = count();
    const int kept = std::min(shown, static_cast<int>(entries.size()));
    for (int row = 0; row < kept; ++row) {
        QListWidgetItem* entry = item(row);
        if (entry->text() != entries[row]) entry->setText(entries[row]);
    }
    if (shown > kept) model()->removeRows(kept, shown - kept);
    if (entries.size() > kept) addItems(entries.mid(kept));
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
