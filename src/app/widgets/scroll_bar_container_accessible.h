// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessibleWidget>

// What screen readers see of the box that holds an item view's scroll bar. Qt
// makes the view its parent, but the view lists only its rows as children and
// warns on stderr whenever a reader asks where the box stands among them, as
// readers do when the scroll bar appears or goes. Here the box's parent is
// the view's own parent, which answers that it does not list it, silently.
class ScrollBarContainerAccessible : public QAccessibleWidget {
public:
    explicit ScrollBarContainerAccessible(QWidget* container);

    // Makes every item view's scroll bar boxes known by this interface from
    // now on; calling it again does nothing.
    static void install();

    QAccessibleInterface* parent() const override;

private:
    static QAccessibleInterface* make(const QString& key, QObject* object);
};
