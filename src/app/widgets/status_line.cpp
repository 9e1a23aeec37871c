// SPDX-License-Identifier: MIT
#include "app/widgets/status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QtGlobal>

namespace {

class AccessibleStatusLine : public QAccessibleWidget {
public:
    explicit AccessibleStatusLine(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        // An accessible name set on the widget goes first; without one, the label's current text
        // is read at each query, so the name follows setText.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            // The cast holds because the factory below makes this interface only for class
            // StatusLine, a QLabel.
            return static_cast<const QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }
};

// Returning null lets Qt go on to other factories, so other widgets keep their usual interfaces.
QAccessibleInterface* accessibleStatusLine(const QString& className, QObject* object) {
    if (className == QLatin1String("StatusLine") && object && object->isWidgetType()) {
        return new AccessibleStatusLine(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

StatusLine::StatusLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The static's initializer runs once, at the first construction, however many status lines
    // follow.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleStatusLine);
        return true;
    }();
    (void)factoryInstalled;
}

void StatusLine::showVerdict(const QString& text) {
    if (text == this->text()) return;
    // QLabel tells of the new name itself.
    setText(text);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(this, text);
    QAccessible::updateAccessibility(&announcement);
#endif
}
