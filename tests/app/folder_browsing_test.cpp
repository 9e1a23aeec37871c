// SPDX-License-Identifier: MIT
// Folder browsing: the three lists, their Change events and the frame check.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "app/widgets/directory_list.h"
#include "app/widgets/drive_list.h"
#include "app/widgets/file_list_view.h"
#include "support/app_fixtures.h"
#include "support/frame_fixtures.h"
#include "support/modal_answerer.h"

using namespace app_fixtures;

namespace {

// Runs the window over temporary folders of bitmaps and checks how picking a drive or folder
// travels through the lists to the buttons and the status line. Scenario is the shared ground: it
// opens a window, writes frame folders and queues the answers to file dialogs before a click opens
// them. The state table takes each row through a fresh Scenario, first its setup and then the one
// event under test. The later tests look at the lists themselves: their order, their Change
// signals, mouse and keyboard, drives, and folders that cannot be read. Folders under test are
// written before they are opened, since a list does not read its folder again while that folder
// stays shown.
const QString possible = QStringLiteral("Possible valid ship found!");
const QString noValid = QStringLiteral("No valid input specified.");
const QString saveAborted = QStringLiteral("File Save aborted.");

// A window started in an empty program folder, with messages recorded, and
// folders of frames beside it.
struct Scenario : TestWindow {
    // Member initialisers run before the constructor's body, so the answerer already exists when
    // openWindow is called.
    std::unique_ptr<ModalAnswerer> answers = std::make_unique<ModalAnswerer>();

    Scenario() { openWindow(true); }
    // A folder of count bitmaps (and extra files that do not match "*.bmp").
    QString folder(const QString& name, int count, int otherFiles = 0) {
        // The path lies under the window's frames folder, so a name such as "parent/bad" makes a
        // folder inside one made earlier.
        const QString path = frames.filePath(name);
        fixtures::writeFrameSet(path, count);
        for (int i = 0; i < otherFiles; ++i) {
            fixtures::writeBytes(path + QStringLiteral("/other%1.png").arg(i), "x");
        }
        // Does nothing to a folder that exists. With it the path returned names a real folder even
        // for a count of 0.
        QDir().mkpath(path);
        return path;
    }
    // Goes through the controller's openFolder; when it returns, the lists, the check and the
    // status line have caught up, so tests compare at once.
    void open(const QString& path) { c->openFolder(path); }
    // Leaves the window with Draw and Save both on, where most rows of the table begin. The ASSERT
    // needs a function that returns void, and on failure it leaves this helper but not its caller.
    void openDrawn() {
        open(folder(QStringLiteral("drawn"), 451));
        c->cmdDraw->click();
        ASSERT_EQ(c->statusText(), QStringLiteral("Draw Success!"));
    }
    // Both answers are queued before the click, because the click runs the whole Save, dialogs
    // included, before it returns. They are used in the order queued: the flat file first, then
    // the tilted one.
    void save() {
        const QString out = frames.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        // The path is captured by value, for the answer runs later, from inside the click.
        answers->expectFileDialog(
            [out](QFileDialog* d) { ModalAnswerer::choose(d, out + QStringLiteral("/flat.bmp")); });
        answers->expectFileDialog(
            [out](QFileDialog* d) { ModalAnswerer::choose(d, out + QStringLiteral("/tilt.bmp")); });
        c->cmdSave->click();
    }
    // One answer is enough: rejecting the first dialog ends the Save, and no second dialog is
    // asked for.
    void cancelSave() {
        answers->expectFileDialog([](QFileDialog* d) { d->reject(); });
        c->cmdSave->click();
    }
    // A Save whose Flat-File goes to a folder that does not exist.
    void saveIntoNothing() {
        const QString flat = frames.filePath(QStringLiteral("no such folder/flat.bmp"));
        // One answer here too, because the Save fails on the first file before it asks for the
        // second.
        answers->expectFileDialog([flat](QFileDialog* d) { ModalAnswerer::choose(d, flat); });
        c->cmdSave->click();
    }
    // The next Draw of the drawn folder fails at frame 300.
    void loseAFrame() {
        // Needs openDrawn to have run, since it removes a file of that folder. The removal starts
        // no new check, so the Draw button stays on and the next click does reach the drawing.
        ASSERT_TRUE(QFile::remove(frames.filePath(QStringLiteral("drawn/frame300.bmp"))));
    }
    void failDraw() {
        openDrawn();
        loseAFrame();
        c->cmdDraw->click();
        // Makes sure there is a reason in the tooltip, so that a row starting from here really
        // tests whether the next event replaces or clears it.
        ASSERT_FALSE(c->status->toolTip().isEmpty());
    }
    void failSave() {
        // The drawing comes first because Save is off until a Draw has succeeded, and clicking a
        // disabled button does nothing.
        openDrawn();
        saveIntoNothing();
        ASSERT_FALSE(c->status->toolTip().isEmpty());
    }
};

// The rows fill the fields by position, so the order of the fields matters: a row that gives
// countReason has to write out an empty messages list and a null reasonAfter before it. In
// expected, the first flag is the Draw button and the second the Save button.
struct StateRow {
    const char* name;
    std::function<void(Scenario&)> before;
    std::function<void(Scenario&)> event;
    WindowState expected;
    QStringList messages = {};
    // For an event that fails with a reason: the words before the reason on
    // stderr. The status line's tooltip then holds the rest of that line; after
    // any other event it holds countReason, or nothing.
    const char* reasonAfter = nullptr;
    // For a check that counts other than 451: the tooltip, which says what is
    // wrong with the count.
    const char* countReason = nullptr;
};

// GoogleTest finds this through the type of its argument, so it has to stay in the namespace of
// StateRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const StateRow& row, std::ostream* os) { *os << row.name; }

class StateTable : public ::testing::TestWithParam<StateRow> {};

// Compares the whole visible state after the event, not just the part that should change, so a
// button that switches by accident fails the row as well.
TEST_P(StateTable, ButtonsAndStatusLineChangeOnlyAsTheTableSays) {
    const StateRow& row = GetParam();
    Scenario s;
    row.before(s);
    // The setup may have shown messages of its own, as failSave does with "Files not Saved."; they
    // must not count for the event.
    s.messages.clear();
    // Capturing starts after the setup for the same reason: a Save that failed there has already
    // written its line, and the check below wants exactly one.
    testing::internal::CaptureStderr();
    row.event(s);
    const QStringList lines = programLines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(stateOf(*s.c), row.expected);
    EXPECT_EQ(s.messages, row.messages);
    if (row.reasonAfter) {
        const QString prefix = QLatin1String(row.reasonAfter);
        ASSERT_EQ(lines.size(), 1);
        ASSERT_TRUE(lines[0].startsWith(prefix)) << lines[0].toStdString();
        EXPECT_FALSE(s.c->status->toolTip().isEmpty());
        // The same reason must reach both places. If stderr says "tessarine: Draw failed: " and
        // then some words, the tooltip holds just those words.
        EXPECT_EQ(s.c->status->toolTip(), lines[0].mid(prefix.size()));
    } else {
        // A null countReason becomes a null QString, which equals an empty one, so a row that
        // names no reason demands an empty tooltip. That is how a reason left over from an earlier
        // failure is caught.
        EXPECT_EQ(s.c->status->toolTip(), QString::fromUtf8(row.countReason));
    }
    // A dialog that was expected but never opened would otherwise go unnoticed; its answer is
    // still pending here and is named in the failure.
    EXPECT_TRUE(s.answers->allAnswered())
        << s.answers->pending().join(QLatin1Char(',')).toStdString();
}

// The setup for rows that start from a newly opened window, where both buttons are off.
void nothing(Scenario&) {}

// The count reasons follow from the names: frame000 to frame449 is an unbroken run of 450, so 451
// - 450 = 1 is too few at an end, and frame000 to frame451 is 452, 1 too many. The lambda at the
// end turns each row's name into a test name, so names must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    FolderBrowsing, StateTable,
    ::testing::Values(StateRow{"Check451",
                               nothing,
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 451)); },
                               {true, false, possible, green}},
                      StateRow{"Check451KeepsSaveOn",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("b"), 451)); },
                               {true, true, possible, green}},
                      StateRow{"Check451BesideOtherFiles",
                               nothing,
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 451, 7)); },
                               {true, false, possible, green}},
                      StateRow{"Check450",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 450)); },
                               {false, false, noValid, red},
                               {},
                               nullptr,
                               "holds 450 files matching *.bmp, not 451; frame000.bmp to "
                               "frame449.bmp: none missing between them, but 1 too few at an end"},
                      StateRow{"Check452",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 452)); },
                               {false, false, noValid, red},
                               {},
                               nullptr,
                               "holds 452 files matching *.bmp, not 451; frame000.bmp to "
                               "frame451.bmp: none missing between them, but 1 too many at an end"},
                      StateRow{"CheckNamesTheMissingFrame",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) {
                                   const QString a = s.folder(QStringLiteral("a"), 451);
                                   // Taken from inside the run, not from its end: frame000 to
                                   // frame450 still spans 451 numbers while 450 files are left, so
                                   // the gap can be named. Removing frame450 instead would give
                                   // the text of Check450.
                                   ASSERT_TRUE(QFile::remove(a + QStringLiteral("/frame200.bmp")));
                                   s.open(a);
                               },
                               {false, false, noValid, red},
                               {},
                               nullptr,
                               "holds 450 files matching *.bmp, not 451; frame000.bmp to "
                               "frame450.bmp: 200 is missing"},
                      StateRow{"CheckAfterAWrongCount",
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 450)); },
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("b"), 451)); },
                               {true, false, possible, green}},
                      StateRow{"CheckEmptyFolder",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 0)); },
                               {false, false, noValid, red},
                               {},
                               nullptr,
                               "holds 0 files matching *.bmp, not 451"},
                      StateRow{"CheckOnlyOtherFiles",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 0, 451)); },
                               {false, false, noValid, red},
                               {},
                               nullptr,
                               "holds 0 files matching *.bmp, not 451"},
                      StateRow{"DrawSucceeds",
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 451)); },
                               [](Scenario& s) { s.c->cmdDraw->click(); },
                               {true, true, QStringLiteral("Draw Success!"), green}},
                      StateRow{"DrawFails",
                               [](Scenario& s) {
                                   s.openDrawn();
                                   // Only after the drawing, which needs all 451 files. The Draw
                                   // button is then still on from the earlier check.
                                   s.loseAFrame();
                               },
                               [](Scenario& s) { s.c->cmdDraw->click(); },
                               {false, false, noValid, red},
                               {QStringLiteral("Draw failure, action aborted!")},
                               "tessarine: Draw failed: "},
                      StateRow{"SaveSucceeds",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) { s.save(); },
                               {true, false, possible, green}},
                      StateRow{"SaveCancelled",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) { s.cancelSave(); },
                               {true, true, saveAborted, red},
                               {QStringLiteral("Files not Saved.")}},
                      StateRow{"SaveFails",
                               [](Scenario& s) { s.openDrawn(); },
                               [](Scenario& s) { s.saveIntoNothing(); },
                               {true, true, saveAborted, red},
                               {QStringLiteral("Files not Saved.")},
                               "tessarine: Save failed: "},
                      // The reason stays until the next verdict, Draw or Save
                      // replaces it.
                      StateRow{"CheckAfterADrawFailure",
                               [](Scenario& s) { s.failDraw(); },
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 451)); },
                               {true, false, possible, green}},
                      StateRow{"CheckAfterASaveFailure",
                               [](Scenario& s) { s.failSave(); },
                               [](Scenario& s) { s.open(s.folder(QStringLiteral("a"), 450)); },
                               {false, false, noValid, red},
                               {},
                               nullptr,
                               "holds 450 files matching *.bmp, not 451; frame000.bmp to "
                               "frame449.bmp: none missing between them, but 1 too few at an end"},
                      StateRow{"DrawSucceedsAfterASaveFailure",
                               [](Scenario& s) { s.failSave(); },
                               [](Scenario& s) { s.c->cmdDraw->click(); },
                               {true, true, QStringLiteral("Draw Success!"), green}},
                      StateRow{"SaveCancelledAfterASaveFailure",
                               [](Scenario& s) { s.failSave(); },
                               [](Scenario& s) { s.cancelSave(); },
                               {true, true, saveAborted, red},
                               {QStringLiteral("Files not Saved.")}},
                      StateRow{"SaveSucceedsAfterASaveFailure",
                               [](Scenario& s) { s.failSave(); },
                               [](Scenario& s) { s.save(); },
                               {true, false, possible, green}},
                      StateRow{"DrawFailsAfterASaveFailure",
                               [](Scenario& s) { s.failSave(); },
                               [](Scenario& s) {
                                   // The frame goes in the event, not in the setup, because
                                   // failSave has to draw the full set before its Save can fail.
                                   s.loseAFrame();
                                   s.c->cmdDraw->click();
                               },
                               {false, false, noValid, red},
                               {QStringLiteral("Draw failure, action aborted!")},
                               "tessarine: Draw failed: "}),
    [](const auto& row) { return std::string(row.param.name); });

// The program folder the window opens on holds no bitmaps, so the first check already finds no
// valid set.
TEST(FolderBrowsing, StartsWithNothingToDraw) {
    Scenario s;
    EXPECT_EQ(stateOf(*s.c), (WindowState{false, false, noValid, red}));
}

// The names are picked to tell orders apart: by character code Pass2 would come first, and without
// regard to numbers pass10 would come before Pass2. The list ignores case, compares digits as
// numbers and leaves out .hidden.
TEST(DirectoryList, ShowsTheAncestorsThenTheSubFoldersInNameOrder) {
    QTemporaryDir root;
    const QString open = root.filePath(QStringLiteral("ships/viper"));
    for (const char* sub : {"pass10", "Pass2", "pass1", ".hidden"}) {
        ASSERT_TRUE(QDir().mkpath(open + QLatin1Char('/') + QLatin1String(sub)));
    }
    fixtures::writeBytes(open + QStringLiteral("/notes.bmp"), "x");  // files are not listed

    DirectoryList list(open);
    // From the root ("/", on Windows the drive's: "C:/") down.
    QString path = systemRoot();
    QStringList expected{path};
    // Rebuilds each ancestor from the root down. For "/tmp/x" the root is "/", the parts are "tmp"
    // and "x", and the list becomes "/", "/tmp", "/tmp/x". The root already ends in a slash, so no
    // second one is added after it.
    for (const QString& part : open.mid(path.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        expected.push_back(path);
    }
    for (const char* sub : {"pass1", "Pass2", "pass10"}) {
        expected.push_back(open + QLatin1Char('/') + QLatin1String(sub));
    }
    EXPECT_EQ(list.shownFolders(), expected);
    // The opened folder is the current row, not the first or the last one, so the keyboard starts
    // from it.
    EXPECT_EQ(DirectoryList::pathOf(list.currentItem()), open);
    EXPECT_TRUE(list.readable());
}

// The spies count the signals, while the other lists are read directly after the call. No event
// loop runs in between, so a queued connection would fail here.
TEST(FolderBrowsing, AChangeRunsNestedInTheSettingAndOnlyForARealChange) {
    Scenario s;
    const QString a = s.folder(QStringLiteral("a"), 451);
    QSignalSpy dirChanges(s.c->dir1, &DirectoryList::changed);
    QSignalSpy driveChanges(s.c->drive1, &DriveList::changed);

    // The setting has done its work, check included, when it returns.
    s.c->dir1->setFolder(a);
    EXPECT_EQ(dirChanges.size(), 1);
    EXPECT_EQ(s.c->file1->fileList().folder(), a);
    EXPECT_EQ(s.c->statusText(), possible);

    // The value shown, however it is spelt: nothing runs.
    fixtures::writeFrameSet(a + QStringLiteral("/../a"), 452);  // the folder now holds 452
    // The spelling differs but the folder is the one shown, so the list must compare cleaned paths
    // and not the text it is given.
    s.c->dir1->setFolder(a + QStringLiteral("/./"));
    // The folder lies on the drive already shown, so naming it selects the same drive again and
    // gives no change.
    s.c->drive1->setDrive(a);
    EXPECT_EQ(dirChanges.size(), 1);
    EXPECT_EQ(driveChanges.size(), 0);
    // The disk now holds 452 frames; a count still at 451 proves that the folder was not read a
    // second time.
    EXPECT_EQ(s.c->entryCount(), 451);  // not read again
    EXPECT_EQ(s.c->statusText(), possible);
}

TEST(FolderBrowsing, DoubleClickAndSpaceOpenAFolder) {
    Scenario s;
    const QString a = s.folder(QStringLiteral("a"), 451);
    // Two frames only, so that the count and the status line tell this folder from the first one.
    const QString b = s.folder(QStringLiteral("b"), 2);
    s.open(s.frames.path());
    s.window->show();
    // Positions on screen and mouse events need a window that is really shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.window.get()));
    DirectoryList* dir1 = s.c->dir1;

    QTreeWidgetItem* item = dir1->itemFor(a);
    ASSERT_NE(item, nullptr);
    // Comes before the rectangle is asked for, because a row outside the view could not be
    // clicked.
    dir1->scrollToItem(item);
    // The middle of the row's part in sight: deep in the tree (a long TMPDIR)
    // the row reaches past the list's right edge.
    const QRect row = dir1->visualItemRect(item) & dir1->viewport()->rect();
    ASSERT_FALSE(row.isEmpty());
    const QPoint centre = row.center();
    QTest::mouseClick(dir1->viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(dir1->folder(), s.frames.path());  // a click only highlights
    QTest::mouseDClick(dir1->viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(dir1->folder(), a);
    EXPECT_EQ(s.c->statusText(), possible);

    // Up to the parent and down into b with the keyboard.
    dir1->setFocus();
    // The row is looked up again, since the list has been filled for another folder in the
    // meantime. Making it current does not open it; the Space after it does.
    dir1->setCurrentItem(dir1->itemFor(s.frames.path()));
    QTest::keyClick(dir1, Qt::Key_Space);
    EXPECT_EQ(dir1->folder(), s.frames.path());
    // Two steps down: the parent's sub-folders stand right below it in name order, a and then b.
    // The ASSERT after the keys confirms where they landed.
    QTest::keyClick(dir1, Qt::Key_Down);
    QTest::keyClick(dir1, Qt::Key_Down);
    ASSERT_EQ(DirectoryList::pathOf(dir1->currentItem()), b);
    QTest::keyClick(dir1, Qt::Key_Space);
    EXPECT_EQ(dir1->folder(), b);
    EXPECT_EQ(s.c->entryCount(), 2);
    EXPECT_EQ(s.c->statusText(), noValid);
}

// Two volumes made of temporary folders, so the test decides what the drives are.
struct TwoDrives : Scenario {
    QString volume;
    TwoDrives() {
        volume = folder(QStringLiteral("volume"), 451);
        const QString root = systemRoot();
        const QString second = volume;
        // The second volume lies inside the first, so a folder in it is below both roots and the
        // drive list has to choose the deeper one. The lambda holds copies of the two paths and so
        // does not lean on this object.
        c->drive1->setVolumeLister([root, second] { return QStringList{root, second}; });
    }
    void pick(const QString& root) {
        const int index = c->drive1->findData(root);
        // findData gives -1 for a root that is not offered, and setting that index would clear the
        // selection instead of picking a drive.
        ASSERT_GE(index, 0) << root.toStdString();
        c->drive1->setCurrentIndex(index);  // what the user's pick does
    }
};

#ifndef Q_OS_WIN
TEST(DriveList, OffersTheRootFileSystemFirst) {
    QStringList mounted = DriveList::mountedVolumes();
    ASSERT_FALSE(mounted.isEmpty());
    EXPECT_EQ(mounted.first(), QStringLiteral("/"));
    // removeDuplicates returns how many entries it took out, so 0 means that no volume is listed
    // twice. It works on the list itself, which is why the list is not const.
    EXPECT_EQ(mounted.removeDuplicates(), 0);
    for (const QString& root : mounted) EXPECT_TRUE(QFileInfo(root).isDir()) << root.toStdString();

    Scenario s;
    // The entry's data holds the plain path, while its text is free to say more.
    EXPECT_EQ(s.c->drive1->itemData(0).toString(), QStringLiteral("/"));
}
#else
// The machine's drives by their letters, shown as Windows writes them: C:\.
TEST(DriveList, OffersTheMachinesDrives) {
    QStringList drives = DriveList::mountedVolumes();
    ASSERT_FALSE(drives.isEmpty());
    EXPECT_EQ(drives.removeDuplicates(), 0);
    for (const QString& drive : drives) {
        SCOPED_TRACE(drive.toStdString());
        // Checked before the characters are read by index: a drive is exactly a letter, a colon
        // and a slash, as in "C:/".
        ASSERT_EQ(drive.size(), 3);
        EXPECT_TRUE(drive[0].isUpper());
        EXPECT_EQ(drive.mid(1), QStringLiteral(":/"));
    }
    EXPECT_TRUE(drives.contains(QStringLiteral("C:/")));
    // Sorts a copy and compares, so the drives must already come in the order of their letters.
    EXPECT_EQ(drives, [&] {
        QStringList sorted = drives;
        sorted.sort();
        return sorted;
    }());

    Scenario s;
    ASSERT_EQ(s.c->drive1->count(), drives.size());
    for (int i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(s.c->drive1->itemData(i).toString(), drives[i]);
        EXPECT_TRUE(s.c->drive1->itemText(i).startsWith(QDir::toNativeSeparators(drives[i])))
            << s.c->drive1->itemText(i).toStdString();
    }
    // The window opens on its folder's drive; picking another opens its
    // root, shown as Windows writes it (Wine's Z:\ or C:\).
    EXPECT_EQ(s.c->drive1->drive(), systemRoot());
    ASSERT_GE(drives.size(), 2) << "no drive but " << systemRoot().toStdString();
    // With at least two different drives this is never the current one: if the first is the
    // current drive the last is taken, otherwise the first.
    const QString other = drives.first() == systemRoot() ? drives.last() : drives.first();
    s.c->drive1->setCurrentIndex(s.c->drive1->findData(other));
    EXPECT_EQ(s.c->dir1->folder(), other);
    // For "C:/" the first two characters are "C:", and with the backslash the expected text is
    // "C:\".
    const QString shown = other.left(2) + QLatin1Char('\\');
    EXPECT_EQ(s.c->dir1->topLevelItem(0)->text(0), shown);
    EXPECT_EQ(s.c->dir1->accessibleName(), QStringLiteral("Folder ") + shown);
}
#endif

TEST(DriveList, PickingADriveMovesTheDirectoryListToItsRoot) {
    TwoDrives s;
    QSignalSpy dirChanges(s.c->dir1, &DirectoryList::changed);
    s.pick(s.volume);
    EXPECT_EQ(s.c->dir1->folder(), s.volume);
    // One change and no echo, although the drive list also follows the directory list.
    EXPECT_EQ(dirChanges.size(), 1);
    EXPECT_EQ(s.c->file1->fileList().folder(), s.volume);
    EXPECT_EQ(s.c->statusText(), possible);

    // What the root holds depends on the machine, so only the folders are compared and not the
    // status line.
    s.pick(systemRoot());
    EXPECT_EQ(s.c->dir1->folder(), systemRoot());
    EXPECT_EQ(s.c->file1->fileList().folder(), systemRoot());
}

TEST(DriveList, FollowsTheFolderThatTheDirectoryListOpens) {
    TwoDrives s;
    // The window opened on its own folder: the root, or the temporary folder's own
    // file system where it has one (a tmpfs on /tmp).
    const QString startDrive = s.c->drive1->drive();
    // Below the second volume but not its root, so that a list which jumped to the drive's root
    // would be noticed.
    const QString inside = s.folder(QStringLiteral("volume/inside"), 451);
    s.open(inside);
    EXPECT_EQ(s.c->drive1->drive(), s.volume);
    // A picked drive sends the directory list to its root; a drive that merely follows must not,
    // or opening any folder on another volume would end at the top of it.
    EXPECT_EQ(s.c->dir1->folder(), inside);  // following does not move the folder

    // The program folder is outside the second volume, so the drive has to go back to the one
    // noted at the start.
    s.open(s.program.path());
    EXPECT_EQ(s.c->drive1->drive(), startDrive);
    EXPECT_EQ(s.c->dir1->folder(), s.program.path());
}

// An empty string from spoil means that the folder is now unreadable and the test goes on; any
// other text becomes the reason for skipping it.
struct Unreadable {
    const char* name;
    // Makes the folder unreadable; returns why not when this machine cannot.
    std::function<std::string(const QString& folder)> spoil;
};

void PrintTo(const Unreadable& row, std::ostream* os) { *os << row.name; }

class UnreadableFolder : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableFolder, ShowsNoEntriesAndLetsTheUserBrowseElsewhere) {
    Scenario s;
    const QString parent = s.folder(QStringLiteral("parent"), 451);
    const QString bad = s.folder(QStringLiteral("parent/bad"), 451);
    s.open(parent);
    // Whatever the spoiling did, the temporary folder must stay removable.
    const std::shared_ptr<void> restore(nullptr, [bad](void*) {
        QFile::setPermissions(
            bad, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    if (const std::string why = GetParam().spoil(bad); !why.empty()) GTEST_SKIP() << why;

    // The parent was opened before the spoiling and has not been read again, so the bad folder is
    // still listed and can be opened like any other.
    ASSERT_NE(s.c->dir1->itemFor(bad), nullptr);
    s.open(bad);
    EXPECT_EQ(s.c->dir1->folder(), bad);
    EXPECT_FALSE(s.c->dir1->readable());
    EXPECT_EQ(s.c->dir1->shownFolders().last(), bad);  // no sub-folders under it
    EXPECT_EQ(s.c->entryCount(), 0);
    EXPECT_EQ(s.c->file1->count(), 0);
    EXPECT_EQ(stateOf(*s.c), (WindowState{false, false, noValid, red}));
    // The status line reads the same as for an empty folder; the tooltip is what tells the two
    // apart, for an empty one says that it holds 0 files.
    EXPECT_EQ(s.c->status->toolTip(), QStringLiteral("cannot read the folder"));

    // Its ancestors are still there to open.
    ASSERT_NE(s.c->dir1->itemFor(parent), nullptr);
    s.open(parent);
    // The parent's own 451 frames were never touched, so a full count shows that the failure left
    // nothing behind in the lists.
    EXPECT_EQ(s.c->entryCount(), 451);
    EXPECT_EQ(s.c->statusText(), possible);
}

// Takes the folder's permission to read away from its owner.
std::string denyReading(const QString& folder) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return "permission bits are POSIX's: Windows has ACLs, which Wine does not enforce";
#else
    // Sets the whole set of permissions, so leaving out the read bit removes it.
    QFile::setPermissions(folder, QFileDevice::WriteOwner);
    // Permission bits do not stop the superuser, for whom the folder would still be readable and
    // the test would prove nothing.
    return geteuid() != 0 ? std::string() : "this user reads every folder";
#endif
}

std::string removeIt(const QString& folder) {
    // removeRecursively returns false as soon as something could not be deleted, and the test is
    // then skipped.
    return QDir(folder).removeRecursively() ? std::string() : "cannot remove it";
}

std::string replaceByAFile(const QString& folder) {
    // The folder has to go first, since a file cannot be written under a name that a folder still
    // holds.
    QDir(folder).removeRecursively();
    fixtures::writeBytes(folder, "x");
    return {};
}

// Three different ways to be unreadable: the name is gone, the folder exists but may not be
// listed, and the name exists but is not a folder. All three must look the same to the user.
INSTANTIATE_TEST_SUITE_P(FolderBrowsing, UnreadableFolder,
                         ::testing::Values(Unreadable{"Removed", removeIt},
                                           Unreadable{"NoPermission", denyReading},
                                           Unreadable{"ReplacedByAFile", replaceByAFile}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DriveList, ADriveThatHasGoneShowsNoEntriesAndAnotherCanBePicked) {
    TwoDrives s;
    // Removed after the drives were listed, and the lister goes on naming it, so the drive can
    // still be picked although nothing is there.
    ASSERT_TRUE(QDir(s.volume).removeRecursively());  // the medium was taken out
    s.pick(s.volume);
    // The list moves to the lost drive all the same and shows it as unreadable, instead of staying
    // on the old folder.
    EXPECT_EQ(s.c->dir1->folder(), s.volume);
    EXPECT_FALSE(s.c->dir1->readable());
    EXPECT_EQ(s.c->entryCount(), 0);
    EXPECT_EQ(s.c->statusText(), noValid);

    s.pick(systemRoot());
    EXPECT_EQ(s.c->dir1->folder(), systemRoot());
    // Picking a drive that works clears the unreadable state, so one lost medium does not block
    // the lists.
    EXPECT_TRUE(s.c->dir1->readable());
}

}  // namespace
