// SPDX-License-Identifier: MIT
#include "app/widgets/message_service.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "app/widgets/window_activation.h"

MessageService::~MessageService() = default;

void MessageService::show(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
    // Comes after exec, when the box is already hidden and no longer blocks the window; a null
    // parent or a hidden window is left alone.
    WindowActivation::returnTo(parent);
}
