// SPDX-License-Identifier: MIT
// The keyboard: the default button, the access keys, Esc and the tab order.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/directory_list.h"
#include "app/widgets/drive_list.h"
#include "support/app_fixtures.h"
#include "support/frame_fixtures.h"
#include "support/modal_answerer.h"

using namespace app_fixtures;

namespace {

const QString drawSuccess = QStringLiteral("Draw Success!");
const QString saveAborted = QStringLiteral("File Save aborted.");

// How far the window has got before the keys are pressed.
enum class Before { NothingToDraw, FramesOpen, Drawn };

// A shown, active window whose program folder holds no frames, and a frame
// folder beside it.
class Keyboard : public ::testing::Test, protected TestWindow {
protected:
    void SetUp() override {
        fixtures::writeFrameSet(frames.path());
        openWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Keys go where the user's keys go: to an open popup, else to the widget
    // with the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (QApplication::activePopupWidget()) {
            QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
            return;
        }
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
    // released (and so clicked) from the event loop a moment later; a menu
    // command runs at once. Returns once the click is done.
    void pressAccessKey(Qt::Key key) {
        press(key, Qt::AltModifier);
        for (QPushButton* button : {c->cmdDraw, c->cmdSave}) {
            if (!button->isDown()) continue;
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            ASSERT_TRUE(clicked.wait());
        }
    }
    void prepare(Before before) {
        if (before == Before::NothingToDraw) return;
        openFrames();
        if (before == Before::Drawn) {
            c->cmdDraw->click();
            ASSERT_TRUE(c->cmdSave->isEnabled());
        }
    }
    bool drawRan() const { return !window->workSurface().picture().isNull(); }
};

// What a key does, by the control that has the focus.
enum class Outcome { Nothing, Draws, Saves, OpensHighlightedFolder };

struct KeyRow {
    const char* name;
    Before before;
    const char* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Outcome outcome;
};

void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class KeyTable : public Keyboard, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyTable, TheKeyReachesTheDefaultButtonUnlessTheFocusedControlTakesIt) {
    const KeyRow& row = GetParam();
    prepare(row.before);
    auto* focus = window->findChild<QWidget*>(QLatin1String(row.focus));
    ASSERT_NE(focus, nullptr);
    focus->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), focus);
    // The folder list's highlight is on a folder other than the open one, which
    // Enter must not open either.
    const QString open = c->dir1->folder();
    const QString parent = QFileInfo(open).absolutePath();
    c->dir1->setCurrentItem(c->dir1->itemFor(parent));
    ASSERT_EQ(DirectoryList::pathOf(c->dir1->currentItem()), parent);
    const WindowState before = stateOf(*c);

    ModalAnswerer answers;  // anything that opens unexpected fails the row
    if (row.outcome == Outcome::Saves) {
        answers.expectFileDialog([](QFileDialog* dialog) { dialog->reject(); });
        answers.expectMessageBox([](QMessageBox* box) { ModalAnswerer::clickOk(box); });
    }
    press(row.key, row.modifiers);
    EXPECT_TRUE(answers.allAnswered()) << answers.pending().join(QLatin1Char(',')).toStdString();

    switch (row.outcome) {
        case Outcome::Nothing:
            EXPECT_EQ(stateOf(*c), before);
            EXPECT_EQ(c->dir1->folder(), open);
            EXPECT_FALSE(drawRan());
            break;
        case Outcome::Draws:
            EXPECT_EQ(stateOf(*c), (WindowState{true, true, drawSuccess, green}));
            EXPECT_EQ(c->dir1->folder(), open);
            break;
        case Outcome::Saves:
            EXPECT_EQ(stateOf(*c), (WindowState{true, true, saveAborted, red}));
            break;
        case Outcome::OpensHighlightedFolder:
            EXPECT_EQ(c->dir1->folder(), parent);
            EXPECT_FALSE(drawRan());
            break;
    }
}

constexpr Qt::KeyboardModifiers noModifier = Qt::NoModifier;
constexpr Qt::KeyboardModifiers keypad = Qt::KeypadModifier;

INSTANTIATE_TEST_SUITE_P(
    Keyboard, KeyTable,
    ::testing::Values(KeyRow{"EnterInDrive1WithoutDraw", Before::NothingToDraw, "Drive1",
                             Qt::Key_Return, noModifier, Outcome::Nothing},
                      KeyRow{"KeypadEnterInDrive1WithoutDraw", Before::NothingToDraw, "Drive1",
                             Qt::Key_Enter, keypad, Outcome::Nothing},
                      KeyRow{"EnterInDir1WithoutDraw", Before::NothingToDraw, "Dir1",
                             Qt::Key_Return, noModifier, Outcome::Nothing},
                      KeyRow{"EnterInPicWorkWithoutDraw", Before::NothingToDraw, "picWork",
                             Qt::Key_Return, noModifier, Outcome::Nothing},
                      KeyRow{"EnterInDrive1Draws", Before::FramesOpen, "Drive1", Qt::Key_Return,
                             noModifier, Outcome::Draws},
                      KeyRow{"KeypadEnterInDrive1Draws", Before::FramesOpen, "Drive1",
                             Qt::Key_Enter, keypad, Outcome::Draws},
                      KeyRow{"EnterInDir1Draws", Before::FramesOpen, "Dir1", Qt::Key_Return,
                             noModifier, Outcome::Draws},
                      KeyRow{"KeypadEnterInDir1Draws", Before::FramesOpen, "Dir1", Qt::Key_Enter,
                             keypad, Outcome::Draws},
                      KeyRow{"EnterOnCmdDrawDraws", Before::FramesOpen, "cmdDraw", Qt::Key_Return,
                             noModifier, Outcome::Draws},
                      KeyRow{"EnterInPicWorkDraws", Before::FramesOpen, "picWork", Qt::Key_Return,
                             noModifier, Outcome::Draws},
                      KeyRow{"EnterOnCmdSaveSaves", Before::Drawn, "cmdSave", Qt::Key_Return,
                             noModifier, Outcome::Saves},
                      KeyRow{"KeypadEnterOnCmdSaveSaves", Before::Drawn, "cmdSave", Qt::Key_Enter,
                             keypad, Outcome::Saves},
                      KeyRow{"SpaceInDir1OpensTheFolder", Before::FramesOpen, "Dir1", Qt::Key_Space,
                             noModifier, Outcome::OpensHighlightedFolder},
                      KeyRow{"SpaceInDir1OpensTheFolderWithoutDraw", Before::NothingToDraw, "Dir1",
                             Qt::Key_Space, noModifier, Outcome::OpensHighlightedFolder}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Keyboard, EnterInTheOpenDriveListPicksTheDriveAndOnlyThenDraws) {
    QTemporaryDir volume;
    fixtures::writeFrameSet(volume.path());
    const QString second = volume.path();
    // The frames' folder is a drive of its own, listed just above the second:
    // whatever the machine mounts where TMPDIR is, Down goes from the one to
    // the other.
    const QString first = frames.path();
    const QString root = systemRoot();
    c->drive1->setVolumeLister([root, first, second] { return QStringList{root, first, second}; });
    openFrames();
    ASSERT_EQ(c->drive1->drive(), first);
    c->drive1->setFocus(Qt::TabFocusReason);

    // Space opens the list; Down highlights the second drive; Enter picks it.
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(c->drive1->drive(), second);
    EXPECT_EQ(c->dir1->folder(), second);
    EXPECT_EQ(stateOf(*c),
              (WindowState{true, false, QStringLiteral("Possible valid ship found!"), green}));
    EXPECT_FALSE(drawRan());

    // Closed, the list leaves Enter to the default button.
    press(Qt::Key_Return);
    EXPECT_EQ(c->statusText(), drawSuccess);
}

struct TabRow {
    const char* name;
    Before before;
    // The focus from Drive1 on, Tab after Tab, until it is back on Drive1.
    QStringList cycle;
};

void PrintTo(const TabRow& row, std::ostream* os) { *os << row.name; }

class TabTable : public Keyboard, public ::testing::WithParamInterface<TabRow> {};

QString focusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("(none)");
}

TEST_P(TabTable, TabGoesRoundTheEnabledControlsAndShiftTabGoesBack) {
    const TabRow& row = GetParam();
    EXPECT_EQ(focusName(), QStringLiteral("Drive1"));  // where start-up leaves it
    prepare(row.before);
    c->drive1->setFocus(Qt::TabFocusReason);

    QStringList forward;
    for (qsizetype i = 0; i < row.cycle.size(); ++i) {
        press(Qt::Key_Tab);
        forward.push_back(focusName());
    }
    EXPECT_EQ(forward, row.cycle.mid(1) + QStringList{row.cycle.first()});

    QStringList back;
    for (qsizetype i = 0; i < row.cycle.size(); ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        back.push_back(focusName());
    }
    QStringList expectedBack = row.cycle;
    std::reverse(expectedBack.begin(), expectedBack.end());
    EXPECT_EQ(back, expectedBack);
}

// The disabled file list and the status label never take the focus, nor do
// disabled buttons.
INSTANTIATE_TEST_SUITE_P(
    Keyboard, TabTable,
    ::testing::Values(
        TabRow{"NothingToDraw", Before::NothingToDraw, {"Drive1", "Dir1", "picWork"}},
        TabRow{"DrawEnabled", Before::FramesOpen, {"Drive1", "Dir1", "cmdDraw", "picWork"}},
        TabRow{"DrawAndSaveEnabled",
               Before::Drawn,
               {"Drive1", "Dir1", "cmdDraw", "cmdSave", "picWork"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The pixels of the work surface's outermost ring, clockwise from the top left.
QList<QColor> edgeOf(const QImage& image) {
    QList<QColor> edge;
    const int last = image.width() - 1;
    for (int x = 0; x < last; ++x) edge.push_back(image.pixelColor(x, 0));
    for (int y = 0; y < last; ++y) edge.push_back(image.pixelColor(last, y));
    for (int x = last; x > 0; --x) edge.push_back(image.pixelColor(x, last));
    for (int y = last; y > 0; --y) edge.push_back(image.pixelColor(0, y));
    return edge;
}

TEST_F(Keyboard, TheWorkSurfaceShowsAFocusFrameOnlyWhileItHasTheFocus) {
    // Black before a Draw; after it the last frame drawn, white here.
    QImage white(36, 36, QImage::Format_RGB32);
    white.fill(Qt::white);
    fixtures::writeBmp(white, frames.filePath(fixtures::frameName(449)));
    for (bool drawn : {false, true}) {
        SCOPED_TRACE(drawn ? "white" : "black");
        if (drawn) prepare(Before::Drawn);
        const QImage shown = window->workSurface().image().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.pixelColor(0, 0), drawn ? QColor(Qt::white) : QColor(Qt::black));
        // The control before it in the tab order.
        (drawn ? static_cast<QWidget*>(c->cmdSave) : c->dir1)->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(c->picWork->grab().toImage().convertToFormat(QImage::Format_RGB32), shown);

        press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), c->picWork);
        const QImage focused = c->picWork->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(focused.copy(1, 1, 34, 34), shown.copy(1, 1, 34, 34));  // inside the frame
        const QList<QColor> edge = edgeOf(focused);
        EXPECT_TRUE(edge.contains(QColor(Qt::white)));
        EXPECT_TRUE(edge.contains(QColor(Qt::black)));

        press(Qt::Key_Tab);
        EXPECT_EQ(focusName(), QStringLiteral("Drive1"));
        EXPECT_EQ(c->picWork->grab().toImage().convertToFormat(QImage::Format_RGB32), shown);
    }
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
    EXPECT_EQ(c->statusText(), saveAborted);

    answers.expectDialog(QStringLiteral("frmAbout"), [](QDialog* about) { about->close(); });
    pressAccessKey(Qt::Key_A);
    EXPECT_TRUE(answers.allAnswered());
}

TEST_F(Keyboard, EnterDrawsAsItIsReleased) {
    openFrames();
    c->dir1->setFocus();
    QTest::keyPress(c->dir1, Qt::Key_Return);
    EXPECT_FALSE(drawRan()) << "drawn as Enter went down";
    QTest::keyRelease(c->dir1, Qt::Key_Return);
    EXPECT_EQ(c->statusText(), drawSuccess);
}

TEST_F(Keyboard, EscapeCancelsTheSaveDialogAsItIsReleased) {
    openFrames();
    pressAccessKey(Qt::Key_D);
    ModalAnswerer answers;
    answers.expectFileDialog([](QFileDialog* dialog) {
        QWidget* focus = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyPress(focus, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible()) << "closed as Escape went down";
        QTest::keyRelease(focus, Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible());
        // Its answer closes it in any case, so the test goes on.
        if (dialog->isVisible()) dialog->reject();
    });
    answers.expectMessageBox([](QMessageBox* box) { ModalAnswerer::clickOk(box); });
    pressAccessKey(Qt::Key_S);
    EXPECT_TRUE(answers.allAnswered()) << answers.pending().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(c->statusText(), saveAborted);
}

TEST_F(Keyboard, AccessKeysOfDisabledButtonsDoNothing) {
    ModalAnswerer answers;  // nothing may open
    const WindowState before = stateOf(*c);
    pressAccessKey(Qt::Key_D);
    pressAccessKey(Qt::Key_S);
    EXPECT_EQ(stateOf(*c), before);
    EXPECT_FALSE(drawRan());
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

}  // namespace
