// SPDX-License-Identifier: MIT
// The Draw command in the window: its success and failure blocks.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/widgets/file_list_view.h"
#include "sheet/sheet_layout.h"
#include "support/app_fixtures.h"
#include "support/frame_fixtures.h"
#include "support/modal_answerer.h"

using namespace app_fixtures;

namespace {

// Clicks Draw on a folder of frames and checks what it leaves behind: the buttons, the status
// line, the painted sheets, the message box and the line on stderr. The fixture writes the frames
// and opens them before each test. Tests that need a failure then delete or overwrite a file on
// disk, so that the folder has already been accepted and the damage is met only by Draw. Message
// boxes are answered by a ModalAnswerer set up before the click, except in the last test, where
// the window records messages instead.
class DrawInTheWindow : public ::testing::Test, protected TestWindow {
protected:
    void SetUp() override {
        fixtures::writeFrameSet(frames.path());
        openWindow();
        openFrames();
    }
    QString frame(int i) const { return frames.filePath(fixtures::frameName(i)); }
};

// Samples the middle of the cell, half a cell in from its corner on both axes. One pixel is enough
// because the test frames are of a single colour.
QColor cellColour(const QImage& sheet, const Placement& p) {
    return sheet.pixelColor(p.x + cellSize / 2, p.y + cellSize / 2);
}

TEST_F(DrawInTheWindow, SuccessPaintsBothSheetsAndEnablesSave) {
    ModalAnswerer answers;  // a success shows no message box
    c->cmdDraw->click();

    // The state reads as Draw enabled, Save enabled, status text and status colour.
    EXPECT_EQ(stateOf(*c), (WindowState{true, true, QStringLiteral("Draw Success!"), green}));
    for (int i = 0; i < frameCount; ++i) {
        const auto place = PlaceFrame(i);
        // Not each frame needs to have a cell; one without a placement has nothing to compare.
        if (!place) continue;
        const QImage& sheet =
            place->sheet == Sheet::Flat ? window->flatSheet().image() : window->tiltSheet().image();
        // Fatal, so a misplaced sheet stops at its first wrong frame instead of reporting
        // hundreds.
        ASSERT_EQ(cellColour(sheet, *place), fixtures::frameColor(i)) << "frame " << i;
    }
    // The work surface shows the last drawn frame, on screen too; the file list's
    // selection is left on the last entry.
    EXPECT_EQ(window->workSurface().image().pixelColor(0, 0), fixtures::frameColor(449));
    EXPECT_EQ(c->picWork->grab().toImage().pixelColor(18, 18), fixtures::frameColor(449));
    // The selection ends one past the last drawn frame: the list holds 451 entries, 0 to 450,
    // while the work surface above still shows frame 449.
    EXPECT_EQ(c->file1->fileList().selectedIndex(), 450);
    EXPECT_EQ(c->file1->currentRow(), 450);
}

TEST_F(DrawInTheWindow, FailureShowsTheMessageBeforeTheButtonsAndStatusChange) {
    c->cmdDraw->click();  // a first success, so that Save is on before the failure
    ASSERT_TRUE(c->cmdSave->isEnabled());
    ASSERT_TRUE(QFile::remove(frame(300)));

    ModalAnswerer answers;
    WindowState whileOpen{};
    // A value the status line does not have, so the comparison with an empty tooltip fails if the
    // box was never opened and this was never overwritten.
    QString toolTipWhileOpen = QStringLiteral("unread");
    answers.expectMessageBox([&](QMessageBox* box) {
        // Read inside the handler, because the old state can be seen only while the box holds up
        // the Draw command.
        whileOpen = stateOf(*c);
        toolTipWhileOpen = c->status->toolTip();
        EXPECT_EQ(box->text(), QStringLiteral("Draw failure, action aborted!"));
        EXPECT_EQ(box->windowTitle(), QCoreApplication::applicationName());
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->buttons().size(), 1);
        // Closes the box, without which the click below would not return.
        ModalAnswerer::clickOk(box);
    });
    // Capturing starts after the first, successful Draw, so the single line counted below can come
    // only from the failing one.
    testing::internal::CaptureStderr();
    c->cmdDraw->click();
    const QStringList lines = programLines(testing::internal::GetCapturedStderr());

    EXPECT_TRUE(answers.allAnswered());
    EXPECT_EQ(whileOpen, (WindowState{true, true, QStringLiteral("Draw Success!"), green}));
    EXPECT_EQ(toolTipWhileOpen, QString());
    EXPECT_EQ(stateOf(*c),
              (WindowState{false, false, QStringLiteral("No valid input specified."), red}));
    // The reason goes to stderr as one line: the frame, its file and the cause.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("tessarine: Draw failed: frame 300 (%1): no such file")
                            .arg(QDir::toNativeSeparators(frame(300))));
}

TEST_F(DrawInTheWindow, AFrameThatIsNoPictureFailsBeforeAnyCellIsPainted) {
    // The file stays in place under its name and only its content is spoilt, so the failure comes
    // from reading the picture and not from a missing file.
    fixtures::writeBytes(frame(0), "not a bitmap");
    ModalAnswerer answers;
    answers.expectMessageBox([](QMessageBox* box) { ModalAnswerer::clickOk(box); });
    testing::internal::CaptureStderr();
    c->cmdDraw->click();
    const QStringList lines = programLines(testing::internal::GetCapturedStderr());

    EXPECT_TRUE(answers.allAnswered());
    EXPECT_FALSE(c->cmdDraw->isEnabled());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("tessarine: Draw failed: frame 0 (")))
        << lines[0].toStdString();
    EXPECT_EQ(window->flatSheet().image().pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(window->tiltSheet().image().pixelColor(0, 0), QColor(Qt::black));
}

TEST_F(DrawInTheWindow, AfterAFailureDrawWaitsForTheFolderToBeOpenedAgain) {
    // Replaces the window made in SetUp with one that records its messages, so no answerer is
    // needed here.
    openWindow(true);
    c->openFolder(frames.path());
    ASSERT_TRUE(QFile::remove(frame(100)));
    c->cmdDraw->click();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Draw failure, action aborted!")});
    EXPECT_FALSE(c->cmdDraw->isEnabled());

    // The frame comes back; opening the folder again lets Draw run.
    fixtures::writeBmp(fixtures::solidFrame(100), frame(100));
    // Setting the folder that is already shown runs no check. Going to another folder first makes
    // the return a real change, which turns Draw on again.
    c->openFolder(program.path());
    c->openFolder(frames.path());
    ASSERT_TRUE(c->cmdDraw->isEnabled());
    c->cmdDraw->click();
    EXPECT_EQ(c->statusText(), QStringLiteral("Draw Success!"));
    // Still the one message of the failure: the second Draw added none.
    EXPECT_EQ(messages.size(), 1);
}

}  // namespace
