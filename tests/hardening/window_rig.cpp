// SPDX-License-Identifier: MIT
#include "window_rig.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "app/main_window.h"
#include "platform/directory_list.h"
#include "platform/file_list_view.h"
#include "platform/message_service.h"

namespace hardening {

StderrCapture::StderrCapture() {
    if (!file_.open()) return;
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(file_.handle(), 2);
}

StderrCapture::~StderrCapture() { finish(); }

QString StderrCapture::finish() {
    if (saved_ >= 0) {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        file_.seek(0);
        text_ = QString::fromLocal8Bit(file_.readAll());
        // Still shown, for whoever reads the test's log.
        std::fputs(text_.toLocal8Bit().constData(), stderr);
    }
    return text_;
}

namespace {

class RecordingMessages : public MessageService {
public:
    explicit RecordingMessages(QStringList* texts) : texts_(texts) {}
    void show(QWidget*, const QString& text) override { texts_->push_back(text); }

private:
    QStringList* texts_;
};

}  // namespace

WindowRig::WindowRig()
    : window_(std::make_unique<MainWindow>(programFolder_.path(),
                                           std::make_unique<RecordingMessages>(&messages_))) {
    cmdDraw_ = window_->findChild<QPushButton*>(QStringLiteral("cmdDraw"));
    cmdSave_ = window_->findChild<QPushButton*>(QStringLiteral("cmdSave"));
    dir1_ = window_->findChild<DirectoryList*>(QStringLiteral("Dir1"));
    file1_ = window_->findChild<FileListView*>(QStringLiteral("File1"));
    status_ = window_->findChild<QLabel*>(QStringLiteral("lblDrawStatus"));
    EXPECT_TRUE(cmdDraw_ && cmdSave_ && dir1_ && file1_ && status_);
    window_->show();
}

WindowRig::~WindowRig() = default;

QString WindowRig::status() const { return status_->text(); }

QColor WindowRig::statusColour() const { return status_->palette().color(QPalette::WindowText); }

void WindowRig::openFolder(const QString& folder) { dir1_->setFolder(folder); }

QString WindowRig::click(QPushButton* button) {
    StderrCapture capture;
    QTest::mouseClick(button, Qt::LeftButton);
    return capture.finish();
}

QString WindowRig::save(const QStringList& names, int* dialogsShown) {
    int shown = 0;
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        if (shown >= names.size()) {
            ++shown;
            dialog->reject();
            return;
        }
        // Typed as a full path, the name is taken as it stands, even where its
        // folder does not exist; done() hands it over as a dialog that accepted it would.
        const QString name = names.at(shown);
        // The list still selects the name chosen last, which outranks a typed
        // name; typing clears it only while the name box has the focus, which an
        // offscreen dialog may not have yet.
        if (auto* list = dialog->findChild<QListView*>(QStringLiteral("listView")))
            list->clearSelection();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            ADD_FAILURE() << "the file dialog has no file name field";
            dialog->reject();
            return;
        }
        // Typed again at each tick until the dialog hands it over: its folder
        // model, still loading, may select the name proposed before instead.
        edit->clear();
        edit->setText(name);
        if (dialog->selectedFiles().value(0) != name) return;
        ++shown;
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
    answerer.start();
    const QString err = click(cmdSave_);
    if (dialogsShown) *dialogsShown = shown;
    return err;
}

}  // namespace hardening
