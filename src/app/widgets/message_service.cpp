// SPDX-License-Identifier: MIT
#include "app/widgets/message_service.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "app/widgets/focus_event_filter.h"
#include "app/widgets/window_activation.h"

MessageService::~MessageService() = default;

void MessageService::show(QWidget* parent, const QString& text) {
    QMessageBox box(parent);
    // Made ready from here on, the box tells screen readers only of its focus.
    const FocusEventFilter quiet(&box, FocusEventFilter::Drop::UntilFocusTold);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    WindowActivation::returnTo(parent);
}
