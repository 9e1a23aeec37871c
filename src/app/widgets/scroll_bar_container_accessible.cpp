// SPDX-License-Identifier: MIT
#include "app/widgets/scroll_bar_container_accessible.h"

#include <QAbstractItemView>

ScrollBarContainerAccessible::ScrollBarContainerAccessible(QWidget* container)
    : QAccessibleWidget(container, QAccessible::Client) {}

void ScrollBarContainerAccessible::install() {
    // Qt adds a factory only once.
    QAccessible::installFactory(&ScrollBarContainerAccessible::make);
}

QAccessibleInterface* ScrollBarContainerAccessible::parent() const {
    const QWidget* view = widget()->parentWidget();
    QWidget* outer = view ? view->parentWidget() : nullptr;
    return outer ? QAccessible::queryAccessibleInterface(outer) : QAccessibleWidget::parent();
}

QAccessibleInterface* ScrollBarContainerAccessible::make(const QString& key, QObject* object) {
    // The boxes are plain widgets to the meta-object system, known by the names
    // the scroll area gives them.
    if (key != QLatin1String("QWidget") || !object->isWidgetType()) return nullptr;
    const QString name = object->objectName();
    if (name != QLatin1String("qt_scrollarea_vcontainer") &&
        name != QLatin1String("qt_scrollarea_hcontainer")) {
        return nullptr;
    }
    if (!qobject_cast<QAbstractItemView*>(object->parent())) return nullptr;
    return new ScrollBarContainerAccessible(static_cast<QWidget*>(object));
}
