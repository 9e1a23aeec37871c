// SPDX-License-Identifier: MIT
// The About window.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/about_window.h"
#include "app/window_icon.h"
#include "support/app_fixtures.h"
#include "support/frame_fixtures.h"
#include "support/modal_answerer.h"

using namespace app_fixtures;

namespace {

// Tests the About window by opening it from the main window's menu and examining it while it is
// modal. Each opening copies what the dialog shows into a plain record and closes it, so the
// checks run after the dialog has gone. The fixture writes a red icon file before the main window
// starts; tests then replace or remove that file to tell what each window read, and when. The
// focus pointer in the record is only compared with null, never followed.
struct AboutLook {
    QString title;
    QSize size;
    bool fixedSize = false;
    bool modal = false;
    bool dialogOfTheMainWindow = false;
    bool closeBoxOnly = false;
    QPoint centreOffset;
    QColor iconColour;
    QStringList texts;
    QList<QRect> labelPlaces;
    bool labelsCentredAndWrapped = true;
    QWidget* focus = nullptr;
};

// Must run while the dialog is open, since the active modal widget and the focus are read live.
AboutLook look(QDialog* about, MainWindow& window) {
    AboutLook l;
    l.title = about->windowTitle();
    l.size = about->size();
    // Equal limits leave the user no size to change to.
    l.fixedSize = about->minimumSize() == about->maximumSize();
    l.modal = about->isModal() && QApplication::activeModalWidget() == about;
    l.dialogOfTheMainWindow = about->parentWidget() == &window && about->windowType() == Qt::Dialog;
    const Qt::WindowFlags flags = about->windowFlags();
    l.closeBoxOnly = (flags & Qt::WindowCloseButtonHint) &&
                     !(flags & Qt::WindowMinimizeButtonHint) &&
                     !(flags & Qt::WindowMaximizeButtonHint);
    l.centreOffset = about->geometry().center() - window.geometry().center();
    l.iconColour = iconColour(about->windowIcon());
    for (const char* name : {"Label1", "Label2", "Label3"}) {
        auto* label = about->findChild<QLabel*>(QLatin1String(name));
        // A missing label is passed over here, but it leaves the lists one short, so the
        // comparison of texts fails.
        if (!label) continue;
        l.texts.push_back(label->text());
        l.labelPlaces.push_back(label->geometry());
        // Gathers over the labels: a single one that is not wrapped or centred turns the result
        // false for good.
        l.labelsCentredAndWrapped = l.labelsCentredAndWrapped && label->wordWrap() &&
                                    (label->alignment() & Qt::AlignHCenter);
    }
    l.focus = about->focusWidget();
    return l;
}

const QStringList aboutTexts{
    QStringLiteral("A small utility designed for use with marrowfen's Bryce ship rotation script."),
    QStringLiteral("Point it at the raw frame output of the script and it will assemble the flat "
                   "rotation and tilt rotation files. The .bmp files output by the script must be "
                   "alone in a folder for this to work."),
    QStringLiteral("It is recommended to save the output of this utility to a location other than "
                   "the location of the raw frame output from Bryce."),
};

// The icon file has to exist before openWindow(), as the main window reads it at start-up.
class About : public ::testing::Test, protected TestWindow {
protected:
    void SetUp() override {
        fixtures::writeBytes(program.iconPath(), solidIco(QColor(255, 0, 0)));
        openWindow();
        window->move(200, 150);
        showWindow();
    }
    AboutLook open() {
        AboutLook seen;
        // The answer is registered before the menu is triggered: seen is read as soon as trigger()
        // returns, so the handler must have filled it and closed the dialog by then.
        answers.expectDialog(QStringLiteral("frmAbout"), [&](QDialog* about) {
            seen = look(about, *window);
            about->close();
        });
        c->mnuAbout->trigger();
        EXPECT_TRUE(answers.allAnswered());
        return seen;
    }

    ModalAnswerer answers;
};

TEST_F(About, OpenedTwiceShowsTheSameTextsAndReadsTheIconFileEachTime) {
    const AboutLook first = open();
    EXPECT_EQ(first.title, QStringLiteral("About Tessarine"));
    EXPECT_EQ(first.size, QSize(402, 142));
    EXPECT_TRUE(first.fixedSize);
    EXPECT_TRUE(first.modal);
    EXPECT_TRUE(first.dialogOfTheMainWindow);  // no task bar entry of its own
    EXPECT_TRUE(first.closeBoxOnly);
    // Allows for centres rounded to whole pixels: one pixel off on each axis still passes.
    EXPECT_LE(first.centreOffset.manhattanLength(), 2);
    EXPECT_EQ(first.texts, aboutTexts);
    EXPECT_EQ(first.labelPlaces,
              (QList<QRect>{{8, 8, 385, 17}, {8, 40, 385, 49}, {8, 96, 385, 49}}));
    EXPECT_TRUE(first.labelsCentredAndWrapped);
    EXPECT_EQ(first.focus, nullptr);  // nothing takes the focus
    EXPECT_EQ(first.iconColour, QColor(255, 0, 0));

    // The same path now holds a blue icon, so a dialog that reused the first reading would still
    // show red.
    fixtures::writeBytes(program.iconPath(), solidIco(QColor(0, 0, 255)));
    const AboutLook second = open();
    EXPECT_EQ(second.texts, aboutTexts);
    EXPECT_EQ(second.iconColour, QColor(0, 0, 255));
    // The main window keeps the icon it read at start-up.
    EXPECT_EQ(iconColour(window->windowIcon()), QColor(255, 0, 0));
}

// Activation arrives through the event loop, so the test waits for it before asking which window
// is active.
TEST_F(About, TheMainWindowIsActiveAgainOnceItCloses) {
    open();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::activeWindow(), window.get());
}

TEST_F(About, EnterAndEscDoNothing) {
    // Starts false, so the test also fails if the handler never runs.
    bool stillOpen = false;
    answers.expectDialog(QStringLiteral("frmAbout"), [&](QDialog* about) {
        QTest::keyClick(about, Qt::Key_Escape);
        QTest::keyClick(about, Qt::Key_Return);
        QTest::keyClick(about, Qt::Key_Enter, Qt::KeypadModifier);
        // Visibility is needed beside the result: a dialog dismissed by Esc also has result 0, the
        // value of Rejected.
        stillOpen = about->isVisible() && about->result() == 0;
        about->close();
    });
    c->mnuAbout->trigger();
    EXPECT_TRUE(answers.allAnswered());
    EXPECT_TRUE(stillOpen);
}

// The file is removed after the fixture has opened the main window, so that window already has its
// red icon and only the dialog meets the missing file.
TEST_F(About, AMissingIconFileStillOpensItAndTheWindowGoesOn) {
    ASSERT_TRUE(QFile::remove(program.iconPath()));
    // Capturing starts after start-up, so the lines counted below come from opening the dialog.
    testing::internal::CaptureStderr();
    const AboutLook seen = open();
    const QStringList lines = programLines(testing::internal::GetCapturedStderr());

    EXPECT_EQ(seen.texts, aboutTexts);
    // Asserted, not just expected: lines[0] must not be read from an empty list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("tessarine: cannot load icon %1: no such file")
                            .arg(QDir::toNativeSeparators(program.iconPath())));
    // Without an icon of its own it shows the main window's.
    EXPECT_EQ(seen.iconColour, QColor(255, 0, 0));

    // The main window and its sheets survive it.
    fixtures::writeFrameSet(frames.path());
    c->openFolder(frames.path());
    c->cmdDraw->click();
    EXPECT_EQ(c->statusText(), QStringLiteral("Draw Success!"));
}

}  // namespace
