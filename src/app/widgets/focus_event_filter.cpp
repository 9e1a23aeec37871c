// SPDX-License-Identifier: MIT
#include "app/widgets/focus_event_filter.h"

#include <QWidget>

namespace {

// The innermost filter alive; they nest, one view's inside another's.
const FocusEventFilter* innermost = nullptr;

// Whether object is below widget, in it or in a popup of one of its widgets.
bool isInside(const QObject* object, const QWidget* widget) {
    if (object == widget) return false;
    for (; object; object = object->parent()) {
        if (object == widget) return true;
    }
    return false;
}

}  // namespace

FocusEventFilter::FocusEventFilter(const QWidget* view, Drop drop)
    : view_(view),
      drop_(drop),
      handlerBefore_(QAccessible::installUpdateHandler(&FocusEventFilter::filter)),
      filterBefore_(innermost) {
    innermost = this;
}

FocusEventFilter::~FocusEventFilter() {
    innermost = filterBefore_;
    QAccessible::installUpdateHandler(handlerBefore_);
}

void FocusEventFilter::filter(QAccessibleEvent* event) {
    const FocusEventFilter* outermost = innermost;
    for (const FocusEventFilter* f = innermost; f; f = f->filterBefore_) {
        if (f->drop_ == Drop::UntilFocusTold) {
            if (!f->focusTold_ && isInside(event->object(), f->view_)) {
                if (event->type() != QAccessible::Focus) return;
                f->focusTold_ = true;
            }
        } else if (event->object() == f->view_ &&
                   (f->drop_ == Drop::Everything ||
                    (event->type() == QAccessible::Focus && !f->view_->hasFocus()))) {
            return;
        }
        outermost = f;
    }
    if (outermost->handlerBefore_) {
        outermost->handlerBefore_(event);
        return;
    }
    // No handler before: the event goes where Qt sends it without one, to the
    // platform's accessibility bridge.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&FocusEventFilter::filter);
}
