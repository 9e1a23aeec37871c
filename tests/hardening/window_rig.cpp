// SPDX-License-Identifier: MIT
#include "window_rig.h"

#include <QFileDialog>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <cstdio>

#include "app/main_window.h"
#include "support/modal_answerer.h"

namespace hardening {

// Sends file descriptor 2 to a temporary file while a button is clicked on a shown main window,
// then returns the text. Stderr is flushed before each switch of the descriptor, so buffered text
// lands on the side where it was written. The saved descriptor doubles as the capturing flag: the
// first finish restores it and keeps the text, and later calls, the destructor's included, return
// that same text. If the temporary file does not open, nothing is redirected and the text is
// empty.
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

WindowRig::WindowRig()
    : window_(std::make_unique<MainWindow>(
          programFolder_.path(), std::make_unique<app_fixtures::RecordingMessages>(&messages_))),
      controls_(std::make_unique<app_fixtures::Controls>(*window_)) {
    window_->show();
}

WindowRig::~WindowRig() = default;

QString WindowRig::click(QPushButton* button) {
    StderrCapture capture;
    QTest::mouseClick(button, Qt::LeftButton);
    return capture.finish();
}

QString WindowRig::save(const QStringList& names, int* dialogsShown) {
    ModalAnswerer answers;
    for (const QString& name : names) {
        answers.expectFileDialog([name](QFileDialog* d) { ModalAnswerer::handOver(d, name); });
    }
    // Queued after the names, so with two names this handler is the third.
    answers.expectFileDialog([](QFileDialog* d) { d->reject(); });
    const QString err = click(controls_->cmdSave);
    if (dialogsShown) *dialogsShown = int(answers.answered().size());
    return err;
}

}  // namespace hardening
