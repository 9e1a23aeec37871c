// SPDX-License-Identifier: MIT
// The Save command in the window, through Qt's own save dialog.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include "app/widgets/directory_list.h"
#include "platform/bmp_writer.h"
#include "support/app_fixtures.h"
#include "support/expected_sheets.h"
#include "support/frame_fixtures.h"
#include "support/modal_answerer.h"
#include "support/program_runs.h"

using namespace app_fixtures;

namespace {

// Drives the Save command from a window that has already drawn, and checks the files, the window's
// state and the name the dialog proposes next. A test first queues an answer for each dialog it
// expects, then calls save(), which clicks the button and checks that every queued answer was
// used. The answers run inside that click, while their dialog is open, so they can also look at
// the window and the disk in mid-save. Expected bytes come from the window's own sheets, and
// separate tests check those against computed sheets and against the command-line program.
const WindowState afterSave{true, false, QStringLiteral("Possible valid ship found!"), green};
// An aborted Save leaves the Save button on, so the user can try again at once; a completed one
// turns it off until the next Draw.
const WindowState saveAborted{true, true, QStringLiteral("File Save aborted."), red};

// The folders this process watches through inotify, as Linux lists them.
int inotifyWatches() {
    // Each file in that folder describes one open descriptor, and an inotify descriptor has one
    // such line for each watch. The count covers the whole process, so a watcher anywhere in it
    // would raise it. Where the folder does not exist the list is empty and the result is 0.
    int watches = 0;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fdinfo")).entryList(QDir::Files)) {
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly)) continue;  // the listing's own descriptor, gone
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("inotify wd:")) ++watches;
        }
    }
    return watches;
}

QImage pixelsOf(const QString& path) {
    // The format is named, so the file's extension plays no part. Converting to RGB32 lets sheets
    // be compared by colour, whatever depth the file stores.
    QImageReader reader(path, "bmp");
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// A window that has drawn a frame folder, and an empty folder to save into.
class SaveInTheWindow : public ::testing::Test, protected TestWindow {
protected:
    // The frames must be on disk before the folder is opened, since opening reads its entries. The
    // assertion guards the starting point of the tests: if Save is off, GoogleTest skips the
    // test's body.
    void SetUp() override {
        fixtures::writeFrameSet(frames.path());
        openWindow();
        openFrames();
        c->cmdDraw->click();
        ASSERT_TRUE(c->cmdSave->isEnabled());
    }
    QString outFile(const QString& name) const { return out.filePath(name); }
    // This encodes the sheet the window holds at the time of the call, so a test that changes the
    // window afterwards must take the bytes first. It goes through BmpWriter, so a match shows
    // that the right sheet was written, not that its pixels are right.
    QByteArray flatBytes() const { return BmpWriter::encode(window->flatSheet().image()); }
    QByteArray tiltBytes() const { return BmpWriter::encode(window->tiltSheet().image()); }
    void answerFilesNotSaved(WindowState* whileOpen = nullptr) {
        // The handler runs later, inside save(), so whatever whileOpen points to must live until
        // save() returns. The state is taken before the click on OK, while the box still blocks
        // the Save command.
        answers.expectMessageBox([this, whileOpen](QMessageBox* box) {
            if (whileOpen) *whileOpen = stateOf(*c);
            EXPECT_EQ(box->text(), QStringLiteral("Files not Saved."));
            EXPECT_EQ(box->windowTitle(), QCoreApplication::applicationName());
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            ModalAnswerer::clickOk(box);
        });
    }
    // Answers the next file dialogs by choosing these names in turn.
    void chooseNames(const QStringList& names) {
        for (const QString& name : names) {
            // The name is captured by value because the handler outlives this loop.
            answers.expectFileDialog([name](QFileDialog* d) { ModalAnswerer::choose(d, name); });
        }
    }
    void save() {
        // The click returns only after the modal dialogs have closed, so a test can check files
        // and state straight after save(). An answer still pending then means that a dialog never
        // opened.
        c->cmdSave->click();
        EXPECT_TRUE(answers.allAnswered())
            << "still expected: " << answers.pending().join(QLatin1Char(',')).toStdString();
    }

    QTemporaryDir out;
    ModalAnswerer answers;
};

TEST_F(SaveInTheWindow, AsksForBothNamesAndWritesBothSheets) {
    const QString flat = outFile(QStringLiteral("flat.bmp"));
    const QString tilt = outFile(QStringLiteral("tilt"));  // no extension: the dialog adds .bmp
    answers.expectFileDialog([&](QFileDialog* d) {
        // Both names are asked for through this one dialog object, so its settings and the name
        // chosen last carry over from one use to the next.
        EXPECT_EQ(d, c->dlgCommon);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Save the Flat-File"));
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("BMP(*.bmp)")});
        EXPECT_EQ(d->defaultSuffix(), QStringLiteral("bmp"));
        EXPECT_EQ(d->directory().absolutePath(), program.path());
        // This is the object name of the line edit inside Qt's own dialog; a native dialog would
        // have no such child to find.
        EXPECT_TRUE(d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text().isEmpty());
        EXPECT_TRUE(d->isModal());
        ModalAnswerer::choose(d, flat);
    });
    answers.expectFileDialog([&](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Save the Tilt-File"));
        EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("BMP(*.bmp)")});
        EXPECT_EQ(d->selectedFiles().value(0), flat);  // the name chosen last
        // The Flat-File is written before the Tilt-File is asked for.
        EXPECT_EQ(fixtures::readBytes(flat), flatBytes());
        ModalAnswerer::choose(d, tilt);
    });
    save();

    // Checked a second time, now that the Tilt-File is written too, to show that the second write
    // left the first file alone.
    EXPECT_EQ(fixtures::readBytes(flat), flatBytes());
    EXPECT_EQ(fixtures::readBytes(tilt + QStringLiteral(".bmp")), tiltBytes());
    EXPECT_EQ(stateOf(*c), afterSave);
    // The exact list also rules out a stray file called tilt, without the extension.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), (QStringList{"flat.bmp", "tilt.bmp"}));
    // The files hold the sheets that the group table gives, computed apart from the window's.
    const fixtures::Sheets expected =
        fixtures::expectedSheets(qRgb(0, 0, 0), [](int i) { return fixtures::solidFrame(i); });
    // This reads the files with Qt's BMP reader, so it also checks BmpWriter, which the byte
    // comparisons above use on both sides. An empty string means no difference.
    EXPECT_EQ(fixtures::difference(pixelsOf(flat), expected.flat), "") << "Flat-File";
    EXPECT_EQ(fixtures::difference(pixelsOf(tilt + QStringLiteral(".bmp")), expected.tilt), "")
        << "Tilt-File";
}

// The hidden dialog watches none of the folders it showed: a file made there
// while the window waits is no event for a screen reader to hear of.
TEST_F(SaveInTheWindow, TheHiddenSaveDialogWatchesNoFolder) {
    chooseNames({outFile(QStringLiteral("flat.bmp")), outFile(QStringLiteral("tilt.bmp"))});
    // The dialog has to have been shown in this folder first, or a count of 0 would say nothing
    // about what hiding it does.
    save();
    ASSERT_EQ(stateOf(*c), afterSave);
    EXPECT_EQ(inotifyWatches(), 0);
    // Cancelled, the same.
    c->cmdDraw->click();
    answers.expectFileDialog([](QFileDialog* d) { d->reject(); });
    answerFilesNotSaved();
    save();
    EXPECT_EQ(inotifyWatches(), 0);
    // The name chosen last is still the one proposed.
    EXPECT_EQ(window->saveDialog().fileName(), outFile(QStringLiteral("tilt.bmp")));
}

TEST_F(SaveInTheWindow, ANameWithoutAnExtensionGetsBmp) {
    // A folder with a dot in its name: a check for a dot anywhere in the path would take
    // sheets.d/flat to have an extension and leave .bmp off.
    ASSERT_TRUE(QDir(out.path()).mkdir(QStringLiteral("sheets.d")));
    // What the user types and the file that must result. A dot in the last component is enough to
    // keep the name as typed, even a leading one, as in .flat.
    const struct {
        const char* typed;
        const char* written;
    } rows[] = {
        {"flat", "flat.bmp"},
        {"flat.BMP", "flat.BMP"},
        {"flat.png", "flat.png"},  // BMP bytes whatever the extension
#ifndef Q_OS_WIN
        {"flat.", "flat."},  // on Windows, which drops a name's last dot, the file flat
#endif
        {".flat", ".flat"},
        {"sheets.d/flat", "sheets.d/flat.bmp"},  // only the last component counts
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        const QString written = outFile(QLatin1String(row.written));
        QString proposed;
        answers.expectFileDialog(
            [&](QFileDialog* d) { ModalAnswerer::choose(d, outFile(QLatin1String(row.typed))); });
        // The Tilt-File dialog is opened only to read the name it proposes. Cancelling it aborts
        // the Save, which leaves the button on, so the next row needs no new Draw.
        answers.expectFileDialog([&](QFileDialog* d) {
            proposed = d->selectedFiles().value(0);
            d->reject();
        });
        answerFilesNotSaved();
        save();
        // The Flat-File was written before the second dialog was cancelled, so it is there
        // although the Save as a whole was aborted.
        EXPECT_EQ(fixtures::readBytes(written), flatBytes());
        EXPECT_EQ(proposed, written);  // the name kept for the next dialog
        EXPECT_EQ(window->saveDialog().fileName(), written);
        // Gone before the next row: where letter case is ignored (Windows)
        // flat.BMP would be this flat.bmp, and the dialog would ask to replace it.
        EXPECT_TRUE(QFile::remove(written));
    }
}

TEST_F(SaveInTheWindow, TheReplacePromptAsksAboutTheNameWithBmp) {
    const QString tilt = outFile(QStringLiteral("tilt.bmp"));
    // The user types tilt, and no file of that name exists. The prompt can come up only if .bmp is
    // added before the dialog looks for an existing file.
    fixtures::writeBytes(tilt, "old tilt");
    QString question;
    chooseNames({outFile(QStringLiteral("flat"))});
    answers.expectFileDialog(
        [&](QFileDialog* d) { ModalAnswerer::choose(d, outFile(QStringLiteral("tilt"))); });
    // This box opens from within the Tilt-File dialog, as its name is accepted, so it is answered
    // while that dialog's own handler is still running.
    answers.expectMessageBox([&](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    save();
    EXPECT_TRUE(question.contains(QStringLiteral("tilt.bmp"))) << question.toStdString();
    EXPECT_EQ(fixtures::readBytes(tilt), tiltBytes());
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), (QStringList{"flat.bmp", "tilt.bmp"}));
    EXPECT_EQ(stateOf(*c), afterSave);
}

TEST_F(SaveInTheWindow, TheMainWindowIsActiveAgainAfterTheDialogs) {
    // The offscreen platform, like some window managers, gives the activation
    // back to no window when a dialog closes: the window has to ask for it.
    window->show();
    // Only an active window has a focus widget for the application, so the focus checks below need
    // the window shown and active first.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QString flat = outFile(QStringLiteral("flat.bmp"));
    const QString tilt = outFile(QStringLiteral("tilt.bmp"));
    const auto confirm = [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); };
    // The focus is given back too, to the control that had it: a Save that
    // disables its button passes it on to the next control in the tab order.
    const struct {
        const char* name;
        // A function rather than a prepared list, so that each row queues its answers just before
        // its own Save and none are left over for another row.
        std::function<void()> expectDialogs;
        QWidget* focusBefore;
        QWidget* focusAfter;
    } rows[] = {
        {"saved, after a replace prompt",
         [&] {
             chooseNames({flat, tilt});
             answers.expectMessageBox(confirm);
         },
         c->dir1, c->dir1},
        {"cancelled, after the message box",
         [&] {
             answers.expectFileDialog([](QFileDialog* d) { d->reject(); });
             answerFilesNotSaved();
         },
         c->cmdSave, c->cmdSave},
        {"saved from the Save button, which it disables",
         [&] {
             chooseNames({flat, tilt});
             answers.expectMessageBox(confirm);
         },
         c->cmdSave, c->picWork},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that saved has turned the button off and needs a new Draw; after the cancelled row
        // it is still on.
        if (!c->cmdSave->isEnabled()) c->cmdDraw->click();
        // With the Flat-File gone and an old Tilt-File in place, a full Save raises exactly one
        // replace prompt, which is the number of confirmations the rows queue.
        QFile::remove(flat);
        QFile::remove(tilt);
        fixtures::writeBytes(tilt, "old tilt");  // a replace prompt where a Tilt-File is chosen
        row.focusBefore->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), row.focusBefore);
        row.expectDialogs();
        save();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_EQ(QApplication::activeWindow(), window.get());
        // The window remembers its focus widget even while inactive, whereas the application
        // reports one only for the active window. Checking both shows that the keys really go
        // there again.
        EXPECT_EQ(window->focusWidget(), row.focusAfter);
        EXPECT_EQ(QApplication::focusWidget(), row.focusAfter);
    }
}

TEST_F(SaveInTheWindow, WritesTheSameFilesAsTheCommandLine) {
    const QString flat = outFile(QStringLiteral("flat.bmp"));
    const QString tilt = outFile(QStringLiteral("tilt.bmp"));
    chooseNames({flat, tilt});
    save();

    QTemporaryDir reference;
    // The command-line program gets the same frame folder but writes into a folder of its own, so
    // neither run can overwrite the other's files. The comparison below is of whole files, headers
    // included.
    const runs::Run assemble =
        runs::runProgram({frames.path(), reference.filePath(QStringLiteral("flat.bmp")),
                          reference.filePath(QStringLiteral("tilt.bmp"))});
    // Checked before the exit code, which says nothing useful about a run that did not end in
    // time.
    ASSERT_FALSE(assemble.timedOut);
    ASSERT_EQ(assemble.exitCode, 0) << assemble.err.toStdString();
    EXPECT_EQ(fixtures::readBytes(flat),
              fixtures::readBytes(reference.filePath(QStringLiteral("flat.bmp"))));
    EXPECT_EQ(fixtures::readBytes(tilt),
              fixtures::readBytes(reference.filePath(QStringLiteral("tilt.bmp"))));
}

TEST_F(SaveInTheWindow, CancellingTheFlatFileDialogWritesNothing) {
    WindowState whileOpen{};
    answers.expectFileDialog([](QFileDialog* d) { d->reject(); });
    answerFilesNotSaved(&whileOpen);
    // The capture must start before the Save and be collected straight after it. A cancel is the
    // user's choice and not a failure, so no line is expected, unlike for a file that cannot be
    // written.
    testing::internal::CaptureStderr();
    save();
    const QStringList lines = programLines(testing::internal::GetCapturedStderr());

    EXPECT_EQ(whileOpen.text, QStringLiteral("Draw Success!"));  // unchanged while the box is open
    EXPECT_EQ(stateOf(*c), saveAborted);
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    EXPECT_TRUE(window->saveDialog().fileName().isEmpty());  // a cancel hands over no name
    EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SaveInTheWindow, ADrawAfterAnAbortedSaveShowsItsSuccessInGreen) {
    answers.expectFileDialog([](QFileDialog* d) { d->reject(); });
    answerFilesNotSaved();
    save();
    // Makes sure the status really was the red one, or the green one after the Draw would prove
    // nothing.
    ASSERT_EQ(stateOf(*c), saveAborted);

    c->cmdDraw->click();
    EXPECT_EQ(stateOf(*c), (WindowState{true, true, QStringLiteral("Draw Success!"), green}));
}

TEST_F(SaveInTheWindow, CancellingTheTiltFileDialogKeepsTheFlatFile) {
    const QString flat = outFile(QStringLiteral("flat.bmp"));
    answers.expectFileDialog([&](QFileDialog* d) { ModalAnswerer::choose(d, flat); });
    answers.expectFileDialog([](QFileDialog* d) { d->reject(); });
    answerFilesNotSaved();
    save();

    EXPECT_EQ(stateOf(*c), saveAborted);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"flat.bmp"});
    EXPECT_EQ(fixtures::readBytes(flat), flatBytes());
    // The accepted Flat-File name stays, since the cancelled second dialog does not replace it.
    EXPECT_EQ(window->saveDialog().fileName(), flat);

    // Save is still on, and a new Save asks for both names again.
    answers.expectFileDialog([&](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Save the Flat-File"));
        ModalAnswerer::choose(d, flat);
    });
    // The Flat-File kept from the aborted Save now raises a replace prompt, which comes before the
    // Tilt-File dialog.
    answers.expectMessageBox([](QMessageBox* box) {  // flat.bmp exists now: confirm
        box->button(QMessageBox::Yes)->click();
    });
    answers.expectFileDialog(
        [&](QFileDialog* d) { ModalAnswerer::choose(d, outFile(QStringLiteral("tilt.bmp"))); });
    save();
    EXPECT_EQ(stateOf(*c), afterSave);
}

TEST_F(SaveInTheWindow, AFlatFileThatCannotBeWrittenEndsBeforeTheTiltFileDialog) {
    // The folder does not exist, so the name can be chosen but the write fails.
    const QString flat = outFile(QStringLiteral("no such folder/flat.bmp"));
    answers.expectFileDialog([&](QFileDialog* d) { ModalAnswerer::choose(d, flat); });
    answerFilesNotSaved();  // and no second file dialog, which would fail the test
    testing::internal::CaptureStderr();
    save();
    const QStringList lines = programLines(testing::internal::GetCapturedStderr());

    EXPECT_EQ(stateOf(*c), saveAborted);
    // The missing folder was not created on the way either.
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    ASSERT_EQ(lines.size(), 1);
    // The line must name the file in the system's own notation, with backslashes on Windows.
    // Whatever follows the path is left open.
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("tessarine: Save failed: %1").arg(QDir::toNativeSeparators(flat))))
        << lines[0].toStdString();
}

TEST_F(SaveInTheWindow, AnExistingFileIsReplacedOnlyOnceTheUserConfirms) {
    const QString flat = outFile(QStringLiteral("flat.bmp"));
    const QString tilt = outFile(QStringLiteral("tilt.bmp"));
    fixtures::writeBytes(flat, "old flat");

    // Declined: the dialog stays open, and the user then cancels it.
    QString question;
    bool stillOpen = false;
    answers.expectFileDialog([&](QFileDialog* d) {
        // The replace prompt opens and is declined during this call, so the next line sees the
        // dialog as the refusal left it.
        ModalAnswerer::choose(d, flat);
        stillOpen = d->isVisible();
        d->reject();
    });
    // No queues no new file name: the dialog is back in the user's hands, and only the reject()
    // above ends it.
    answers.expectMessageBox([&](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    answerFilesNotSaved();
    save();
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(question.contains(QStringLiteral("already exists"))) << question.toStdString();
    EXPECT_EQ(fixtures::readBytes(flat), "old flat");
    EXPECT_EQ(stateOf(*c), saveAborted);

    // Confirmed: the file is replaced.
    answers.expectFileDialog([&](QFileDialog* d) { ModalAnswerer::choose(d, flat); });
    // The aborted Save left the button on, so this second attempt goes ahead without a new Draw.
    answers.expectMessageBox([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    answers.expectFileDialog([&](QFileDialog* d) { ModalAnswerer::choose(d, tilt); });
    save();
    EXPECT_EQ(fixtures::readBytes(flat), flatBytes());
    EXPECT_EQ(fixtures::readBytes(tilt), tiltBytes());
    EXPECT_EQ(stateOf(*c), afterSave);
}

TEST_F(SaveInTheWindow, AcceptingTheProposedNameForTheTiltFileReplacesTheFlatFile) {
    const QString flat = outFile(QStringLiteral("ship.bmp"));
    answers.expectFileDialog([&](QFileDialog* d) { ModalAnswerer::choose(d, flat); });
    answers.expectFileDialog([&](QFileDialog* d) {
        // Save on the proposed name, then confirm the overwrite.
        ModalAnswerer::clickSave(d);
    });
    answers.expectMessageBox([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    save();
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"ship.bmp"});
    // Both sheets went to the same name, and the later one, the Tilt-File, is what remains.
    EXPECT_EQ(fixtures::readBytes(flat), tiltBytes());
    EXPECT_EQ(stateOf(*c), afterSave);
}

TEST_F(SaveInTheWindow, TheNameChosenLastIsProposedByTheNextSave) {
    const QString flat1 = outFile(QStringLiteral("flat1.bmp"));
    const QString tilt1 = outFile(QStringLiteral("tilt1.bmp"));
    chooseNames({flat1, tilt1});
    save();
    ASSERT_FALSE(c->cmdSave->isEnabled());
    c->cmdDraw->click();  // a Save needs a new Draw

    const QString flat2 = outFile(QStringLiteral("flat2.bmp"));
    answers.expectFileDialog([&](QFileDialog* d) {
        EXPECT_EQ(d->selectedFiles().value(0), tilt1);
        // The dialog's selection is a full path, while its edit field shows only the name within
        // the current folder.
        EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
                  QStringLiteral("tilt1.bmp"));
        ModalAnswerer::choose(d, flat2);
    });
    answers.expectFileDialog([&](QFileDialog* d) {
        EXPECT_EQ(d->selectedFiles().value(0), flat2);
        d->reject();
    });
    answerFilesNotSaved();
    save();
    // The second dialog was cancelled, so the name kept is the last one accepted, flat2.bmp, and
    // no longer tilt1.bmp.
    EXPECT_EQ(window->saveDialog().fileName(), flat2);
}

TEST_F(SaveInTheWindow, SavingIntoTheFrameFolderIsJudgedByTheEntriesReadBefore) {
    chooseNames(
        {frames.filePath(QStringLiteral("flat.bmp")), frames.filePath(QStringLiteral("tilt.bmp"))});
    save();
    EXPECT_EQ(stateOf(*c), afterSave);
    // The two new files are on disk but not in the window's list, which still has the 451 entries
    // read on opening. That is why the state after the Save still allows a Draw.
    EXPECT_EQ(c->entryCount(), 451);

    // Opened again, the folder shows the saved files too.
    c->openFolder(program.path());
    // Leaving for another folder and coming back reads the entries again: 451 + 2 = 453, which is
    // no longer a valid frame set, so Draw goes off too.
    c->openFolder(frames.path());
    EXPECT_EQ(c->entryCount(), 453);
    EXPECT_EQ(stateOf(*c),
              (WindowState{false, false, QStringLiteral("No valid input specified."), red}));
}

TEST_F(SaveInTheWindow, AFolderOf451OpenedAfterTheDrawKeepsSaveAndTheDrawnSheets) {
    // Taken before the other folder is opened, so the files are compared with what was drawn and
    // not with whatever the window holds later.
    const QByteArray drawnFlat = flatBytes();
    const QByteArray drawnTilt = tiltBytes();
    QTemporaryDir other;
    // A valid set in which every frame is frame 0, unlike the set drawn in SetUp(), so sheets
    // built from it by mistake would not match the saved bytes.
    fixtures::writeFrameSet(other.path(), 451, [](int) { return fixtures::solidFrame(0, 36, 36); });
    c->openFolder(other.path());
    EXPECT_EQ(stateOf(*c),
              (WindowState{true, true, QStringLiteral("Possible valid ship found!"), green}));

    const QString flat = outFile(QStringLiteral("flat.bmp"));
    const QString tilt = outFile(QStringLiteral("tilt.bmp"));
    chooseNames({flat, tilt});
    save();
    EXPECT_EQ(fixtures::readBytes(flat), drawnFlat);
    EXPECT_EQ(fixtures::readBytes(tilt), drawnTilt);
}

}  // namespace
