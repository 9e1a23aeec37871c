// SPDX-License-Identifier: MIT
#include "app/widgets/status_line.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QtGlobal>

namespace {

// The verdict as a notification inside the status bar. Screen readers speak a
// status bar's change of name only while it has the focus, which it never has;
// a notification that shows is spoken wherever the focus is.
class AccessibleVerdictNotice : public QAccessibleObject {
public:
    AccessibleVerdictNotice(QObject* notice, QLabel* line)
        : QAccessibleObject(notice), line_(line) {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(line_);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? line_->text() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        // Nothing of it is drawn: the status line shows the verdict.
        state.invisible = true;
        return state;
    }
    QRect rect() const override { return {}; }

private:
    QLabel* line_;
};

class AccessibleStatusLine : public QAccessibleWidget {
public:
    AccessibleStatusLine(QWidget* widget, QObject* notice)
        : QAccessibleWidget(widget, QAccessible::StatusBar), notice_(notice) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<const QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(notice_) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == notice_ ? 0 : -1;
    }

private:
    QObject* notice_;
};

QAccessibleInterface* accessibleStatusLine(const QString& className, QObject* object) {
    if (className == QLatin1String("StatusLine") && object && object->isWidgetType()) {
        auto* line = static_cast<StatusLine*>(object);
        return new AccessibleStatusLine(line, line->notice());
    }
    return nullptr;
}

// The status lines alive, for the update handler below.
QList<StatusLine*>& statusLines() {
    static QList<StatusLine*> lines;
    return lines;
}

QAccessible::UpdateHandler handlerBeforeAnnounce = nullptr;

// The widget an event is about: its object, or for a part of a widget (a
// list's row) the widget that holds it.
QWidget* widgetOf(QAccessibleEvent* event) {
    QObject* object = event->object();
    if (!object) {
        QAccessibleInterface* about = event->accessibleInterface();
        while (about && !about->object()) about = about->parent();
        object = about ? about->object() : nullptr;
    }
    return object && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
}

// Passes each accessibility event on as it would go without this handler,
// then, after the focus event of a window coming back, lets the window's
// status line announce its verdict: sent before it, the verdict is cut off by
// what the screen reader says of the focus (Orca 48 does so).
void passOnThenAnnounce(QAccessibleEvent* event) {
    if (handlerBeforeAnnounce) {
        handlerBeforeAnnounce(event);
    } else {
        // The handler in place is put back: the handlers after this one pass
        // events on to it.
        const QAccessible::UpdateHandler inPlace = QAccessible::installUpdateHandler(nullptr);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(inPlace);
    }
    const QWidget* focused = event->type() == QAccessible::Focus ? widgetOf(event) : nullptr;
    if (!focused) return;
    for (StatusLine* line : statusLines()) {
        if (line->window() == focused->window()) line->focusToldOf();
    }
}

}  // namespace

StatusLine::StatusLine(const QString& text, QWidget* parent)
    : QLabel(text, parent), notice_(new QObject(this)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleStatusLine);
        return true;
    }();
    (void)factoryInstalled;
    notice_->setObjectName(QStringLiteral("verdictNotice"));
    QAccessible::registerAccessibleInterface(new AccessibleVerdictNotice(notice_, this));
    static const bool handlerInstalled = [] {
        // Before FocusEventFilter's handlers, which pass events on to it.
        handlerBeforeAnnounce = QAccessible::installUpdateHandler(passOnThenAnnounce);
        return true;
    }();
    (void)handlerInstalled;
    statusLines().push_back(this);
    // With no screen reader listening Qt sends no focus event: nobody is to
    // hear the verdict, which then is only marked as told.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (!QAccessible::isActive()) announceWhenReady();
    });
    qApp->installEventFilter(this);
}

StatusLine::~StatusLine() { statusLines().removeOne(this); }

void StatusLine::focusToldOf() {
    if (left_) {
        left_ = false;
        keysDown_.clear();
    }
    announceWhenReady();
}

void StatusLine::showVerdict(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    announcePending_ = true;
    announceWhenReady();
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event) {
    // Each key from the window system comes to a QWindow first, then goes on
    // to widgets: counted there, it is counted once.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        watched->isWindowType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            if (event->type() == QEvent::KeyPress) {
                keysDown_.insert(key->nativeScanCode() ? int(key->nativeScanCode()) : key->key());
            } else {
                keysDown_.remove(key->nativeScanCode() ? int(key->nativeScanCode()) : key->key());
                announceWhenReady();
            }
        }
    } else if (event->type() == QEvent::ApplicationDeactivate ||
               (event->type() == QEvent::WindowDeactivate && watched == window())) {
        // A key held as the window was left is released elsewhere, or in a
        // dialog that its press closed, which never tells of it.
        left_ = true;
    }
    return QLabel::eventFilter(watched, event);
}

void StatusLine::announceWhenReady() {
    if (!announcePending_ || !keysDown_.isEmpty()) return;
    const QWidget* focus = QApplication::focusWidget();
    if (window()->isActiveWindow() && focus && focus->window() == window()) announce();
}

void StatusLine::announce() {
    announcePending_ = false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(this, text());
    // Made by the notice inside the status bar: Orca 48 drops an announcement
    // that follows another within a tenth of a second (as a verdict does
    // that a key brings right after the one before), unless a notification
    // makes it.
    announcement.setChild(0);
    QAccessible::updateAccessibility(&announcement);
#else
    QAccessibleEvent shown(notice_, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#endif
}
