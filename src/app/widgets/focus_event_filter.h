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
//
// A filter for a dialog about to open holds the events of the widgets in it
// until the focus in it is told of: what the dialog does as it is made ready
// and shown (its folder, the name it proposes, its lists filled) is read with
// its focus anyway. Told of, it keeps Orca busy after it has read the focus,
// so that Orca hears of the user's next key only later: a window that key
// opens is by then shown, and Orca, reading it as it takes the key, cuts off
// what it read (Orca 48 does so).
class FocusEventFilter {
public:
    enum class Drop { FocusElsewhere, Everything, UntilFocusTold };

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
    mutable bool focusTold_ = false;
};
