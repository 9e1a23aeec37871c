// SPDX-License-Identifier: MIT
// The keyboard: the default button, the access keys, Esc and the tab order.
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app_fixtures.h"
#include "modal_answerer.h"
#include "platform/directory_list.h"
#include "platform/drive_list.h"
#include "platform/file_list_view.h"
#include "support/frame_fixtures.h"

using namespace app_fixtures;

namespace {

const QString drawSuccess = QStringLiteral("Draw Success!");

// A shown, active window whose program folder holds no frames, and a frame
// folder beside it.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::writeFrameSet(frames.path());
        window = std::make_unique<MainWindow>(program.path());
        c = std::make_unique<Controls>(*window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Keys go where the user's keys go: to the widget with the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The offscreen platform gives the activation back to no window when a
        // dialog closes; a desktop gives it back to the main window.
        if (!window->isActiveWindow()) {
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        }
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : window.get(), key, modifiers);
    }
    // An access key clicks its button as animateClick() does: pressed at once,
    // released (and so clicked) a moment later, from the event loop.
    void pressAccessKey(Qt::Key key) {
        press(key, Qt::AltModifier);
        QTest::qWait(300);
    }
    void openFrames() {
        c->openFolder(frames.path());
        ASSERT_TRUE(c->cmdDraw->isEnabled());
    }

    ProgramFolder program;
    QTemporaryDir frames;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Controls> c;
};

TEST_F(Keyboard, FocusStartsOnTheDriveListAndTabFollowsTheOrder) {
    EXPECT_EQ(QApplication::focusWidget(), c->drive1);
    openFrames();
    c->cmdDraw->click();
    ASSERT_TRUE(c->cmdSave->isEnabled());
    c->drive1->setFocus();

    // The disabled file list, the work surface and the label never take the focus.
    const QList<QWidget*> order{c->dir1, c->cmdDraw, c->cmdSave, c->drive1};
    for (QWidget* next : order) {
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(Keyboard, EnterDoesNothingWhileDrawIsDisabled) {
    ModalAnswerer answers;  // nothing may open
    const WindowState before = stateOf(*c);
    ASSERT_FALSE(before.drawEnabled);
    press(Qt::Key_Return);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(stateOf(*c), before);
    EXPECT_TRUE(window->workSurface().picture().isNull());
}

TEST_F(Keyboard, EnterRunsDrawWhileItIsEnabled) {
    openFrames();
    c->drive1->setFocus();
    press(Qt::Key_Return);
    EXPECT_EQ(c->statusText(), drawSuccess);
    EXPECT_TRUE(c->cmdSave->isEnabled());
}

TEST_F(Keyboard, EnterOnTheOpenFolderDrawsAndOnAnotherFolderOpensIt) {
    c->openFolder(frames.filePath(QStringLiteral("..")));
    c->dir1->setFocus();
    c->dir1->setCurrentItem(c->dir1->itemFor(frames.path()));
    press(Qt::Key_Return);
    EXPECT_EQ(c->dir1->folder(), frames.path());
    EXPECT_FALSE(c->cmdSave->isEnabled());  // opened, not drawn

    // The highlight is on the open folder now: Enter goes to the default button.
    press(Qt::Key_Return);
    EXPECT_EQ(c->statusText(), drawSuccess);
}

TEST_F(Keyboard, AltDDrawsAltSSavesAltAOpensAbout) {
    openFrames();
    pressAccessKey(Qt::Key_D);
    EXPECT_EQ(c->statusText(), drawSuccess);

    ModalAnswerer answers;
    answers.expectFileDialog([](QFileDialog* dialog) { dialog->reject(); });
    answers.expectMessageBox([](QMessageBox* box) { ModalAnswerer::clickOk(box); });
    pressAccessKey(Qt::Key_S);
    EXPECT_TRUE(answers.allAnswered()) << answers.pending().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(c->statusText(), QStringLiteral("File Save aborted."));

    answers.expectDialog(QStringLiteral("frmAbout"), [](QDialog* about) { about->close(); });
    pressAccessKey(Qt::Key_A);
    EXPECT_TRUE(answers.allAnswered());
}

TEST_F(Keyboard, AccessKeysOfDisabledButtonsDoNothing) {
    ModalAnswerer answers;  // nothing may open
    const WindowState before = stateOf(*c);
    pressAccessKey(Qt::Key_D);
    pressAccessKey(Qt::Key_S);
    EXPECT_EQ(stateOf(*c), before);
    EXPECT_TRUE(window->workSurface().picture().isNull());
}

TEST_F(Keyboard, EscDoesNothing) {
    openFrames();
    c->cmdDraw->click();
    ModalAnswerer answers;
    const WindowState before = stateOf(*c);
    for (QWidget* focus : QList<QWidget*>{c->drive1, c->dir1, c->cmdDraw, c->cmdSave}) {
        focus->setFocus();
        press(Qt::Key_Escape);
    }
    EXPECT_EQ(stateOf(*c), before);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(c->dir1->folder(), frames.path());
}

TEST_F(Keyboard, EnterOnAFocusedSaveButtonSavesInsteadOfDrawing) {
    openFrames();
    c->cmdDraw->click();
    c->cmdSave->setFocus();
    ModalAnswerer answers;
    answers.expectFileDialog([](QFileDialog* dialog) { dialog->reject(); });
    answers.expectMessageBox([](QMessageBox* box) { ModalAnswerer::clickOk(box); });
    press(Qt::Key_Return);
    EXPECT_TRUE(answers.allAnswered());
    EXPECT_EQ(c->statusText(), QStringLiteral("File Save aborted."));
}

}  // namespace
