// SPDX-License-Identifier: MIT
#include "support/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

ModalAnswerer::ModalAnswerer(int timeoutMs) : timeoutMs_(timeoutMs) {
    qApp->installEventFilter(this);
    connect(&watchdog_, &QTimer::timeout, this, &ModalAnswerer::watchdog);
    watchdog_.start(100);
    sinceLastAnswer_.start();
}

ModalAnswerer::~ModalAnswerer() { qApp->removeEventFilter(this); }

void ModalAnswerer::expect(const QString& what, Matcher matches, Action action) {
    expected_.push_back({what, std::move(matches), std::move(action)});
    sinceLastAnswer_.restart();
}

void ModalAnswerer::expectMessageBox(std::function<void(QMessageBox*)> action) {
    expect(
        QStringLiteral("a message box"), [](QWidget* w) { return qobject_cast<QMessageBox*>(w); },
        [action](QWidget* w) { action(qobject_cast<QMessageBox*>(w)); });
}

void ModalAnswerer::expectFileDialog(std::function<void(QFileDialog*)> action) {
    expect(
        QStringLiteral("a file dialog"), [](QWidget* w) { return qobject_cast<QFileDialog*>(w); },
        [action](QWidget* w) { action(qobject_cast<QFileDialog*>(w)); });
}

void ModalAnswerer::expectDialog(const QString& objectName, std::function<void(QDialog*)> action) {
    expect(
        objectName,
        [objectName](QWidget* w) {
            return qobject_cast<QDialog*>(w) && w->objectName() == objectName;
        },
        [action](QWidget* w) { action(qobject_cast<QDialog*>(w)); });
}

QStringList ModalAnswerer::pending() const {
    QStringList what;
    for (const Expected& e : expected_) what.push_back(e.what);
    return what;
}

bool ModalAnswerer::eventFilter(QObject* watched, QEvent* event) {
    // A dialog's exec() shows it before it enters its own event loop; the answer
    // is queued from the show and so runs inside that loop, once the window is
    // the active modal one. A modal window that goes may leave another on top.
    // A persistent dialog shown again is answered again.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
        watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isModal()) {
            if (event->type() == QEvent::Show) unanswered_.push_back(widget);
            QMetaObject::invokeMethod(this, &ModalAnswerer::answerActive, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ModalAnswerer::answerActive() {
    unanswered_.removeIf([](const QPointer<QWidget>& w) { return !w || !w->isVisible(); });
    QWidget* active = QApplication::activeModalWidget();
    if (!active || !unanswered_.contains(active)) return;
    unanswered_.removeAll(active);
    answer(active);
}

void ModalAnswerer::answer(QWidget* widget) {
    const QString description =
        QStringLiteral("%1 \"%2\"")
            .arg(QString::fromLatin1(widget->metaObject()->className()), widget->windowTitle());
    if (expected_.isEmpty() || !expected_.first().matches(widget)) {
        ADD_FAILURE() << "unexpected modal window " << description.toStdString() << " (expected "
                      << (expected_.isEmpty() ? std::string("none")
                                              : expected_.first().what.toStdString())
                      << ")";
        widget->close();
        return;
    }
    const Expected next = expected_.takeFirst();
    answered_.push_back(description);
    sinceLastAnswer_.restart();
    next.action(widget);
}

void ModalAnswerer::watchdog() {
    if (sinceLastAnswer_.elapsed() < timeoutMs_) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    ADD_FAILURE() << "a modal window stayed open: " << modal->metaObject()->className() << " \""
                  << modal->windowTitle().toStdString() << "\"";
    sinceLastAnswer_.restart();
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    } else {
        modal->close();
    }
}

void ModalAnswerer::clickOk(QMessageBox* box) {
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    ok->click();
}

void ModalAnswerer::enterName(QFileDialog* dialog, const QString& path) {
    // A whole path typed over another folder makes the dialog select the file
    // it names beside the folder, so only a folder that does not exist is typed
    // whole.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(list, nullptr);
    const QFileInfo info(path);
    const bool folderExists = info.absoluteDir().exists();
    if (folderExists) dialog->setDirectory(info.absolutePath());
    // The list may still select the name proposed, which outranks a typed one,
    // and typing deselects it only while the name box has the focus, which
    // comes when the window system gets to it: so it is deselected here.
    list->clearSelection();
    edit->setText(folderExists ? info.fileName() : path);
    // A name without an extension comes back with the dialog's default one.
    const QString suffix = dialog->defaultSuffix();
    const bool gainsSuffix = !suffix.isEmpty() && !info.fileName().contains(QLatin1Char('.'));
    EXPECT_EQ(dialog->selectedFiles(),
              QStringList{gainsSuffix ? path + QLatin1Char('.') + suffix : path});
}

void ModalAnswerer::choose(QFileDialog* dialog, const QString& path) {
    enterName(dialog, path);
    clickSave(dialog);
}

void ModalAnswerer::handOver(QFileDialog* dialog, const QString& path) {
    enterName(dialog, path);
    // QFileDialog keeps done() to itself; through QDialog it is the same call.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
}

void ModalAnswerer::clickSave(QFileDialog* dialog) {
    // The button rather than Enter: Enter goes to the name box's completion
    // list first whenever that list is open.
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->click();
}
