// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QDialog;

// Escape cancels the dialog as it is released, not as it is pressed. Orca 48
// hears of each key from the X server on its own and, as it takes a press,
// asks the window it was in whether that window is still active; the window
// answers once it has done with the press. Cancelled on the press, the dialog
// is gone by then and the message box that follows is up: Orca reads that box
// as it takes the press, then cuts off what it read, as it does for every
// press. Cancelled on the release, the dialog is still active when Orca asks,
// and the box is read whole once it shows.
class CancelOnRelease : public QObject {
    Q_OBJECT

public:
    explicit CancelOnRelease(QDialog& dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDialog& dialog_;
    // Escape went down in the dialog and was not released yet.
    bool pressed_ = false;
};
