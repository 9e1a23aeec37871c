// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

// The message box: a text with one OK button, no icon, under the application's
// name. It returns when the user has closed the box. Tests replace it with an
// answerer that records the text and looks at the window while the box is open.
class MessageService {
public:
    virtual ~MessageService();

    // Shows the text modally over parent and waits until it is closed; parent's
    // window then asks to be active again.
    virtual void show(QWidget* parent, const QString& text);
};
