// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>

class QWidget;

// Item views tell screen readers that their current item has the focus
// whenever the program moves it, even while another control has the keyboard
// focus: the reader then leaves the control the user is in for a list the user
// never entered. While a filter lives, the focus events of its view are dropped
// unless the view has the keyboard focus; every other event goes on as before.
// A filter that holds every event drops all of the view's events while it
// lives: while the view changes its rows, the rows told of in between may be
// gone by the time a reader asks about them.
class FocusEventFilter {
public:
    enum class Drop { FocusElsewhere, Everything };

    explicit FocusEventFilter(const QWidget* view, Drop drop = Drop::FocusElsewhere);
    ~FocusEventFilter();
    FocusEventFilter(const FocusEventFilter&) = delete;
    FocusEventFilter& operator=(const FocusEventFilter&) = delete;

private:
    static void filter(QAccessibleEvent* event);

    const QWidget* view_;
    Drop drop_;
    QAccessible::UpdateHandler handlerBefore_;
    const FocusEventFilter* filterBefore_;
};
