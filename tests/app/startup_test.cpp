// SPDX-License-Identifier: MIT
// Start-up, the window's layout, its icon and its closing.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/widgets/directory_list.h"
#include "app/widgets/drive_list.h"
#include "app/widgets/file_list_view.h"
#include "app/widgets/icon_file.h"
#include "app/window_icon.h"
#include "support/app_fixtures.h"
#include "support/frame_fixtures.h"
#include "support/modal_answerer.h"

using namespace app_fixtures;

namespace {

// Builds the main window on a temporary program folder and checks what it shows at start-up, where
// its controls sit, which icon it carries and how it closes. The start-up tests vary the files in
// that folder and the current folder, then compare the lists and the status line with one of the
// two states below. The layout tests turn a stored table of twips into pixels and compare it with
// the live widgets. Files and the current folder have to be set up before the window is
// constructed, because the tests read its verdict straight afterwards without any further action.
const WindowState possibleShip{true, false, QStringLiteral("Possible valid ship found!"), green};
const WindowState noValidInput{false, false, QStringLiteral("No valid input specified."), red};

// The window's layout as it is stored: the client area's size and each
// control's left, top, width and height in it, in twips, at 15 twips a pixel.
constexpr int twipsPerPixel = 15;
constexpr QSize clientAreaTwips(5685, 2760);
// Type and table are declared together. The name is the object name by which the layout test finds
// the widget, so it has to match exactly.
const struct StoredPlace {
    const char* name;
    QRect twips;
} storedLayout[] = {
    {"cmdSave", {1440, 2160, 1215, 495}},       {"cmdDraw", {120, 2160, 1215, 495}},
    {"Drive1", {120, 120, 2055, 315}},          {"Dir1", {120, 480, 2055, 1440}},
    {"File1", {2280, 120, 3255, 1845}},         {"picWork", {5040, 2160, 540, 540}},
    {"lblDrawStatus", {2760, 2280, 2175, 255}},
};

// Every stored number is a multiple of 15, so the whole-number division loses nothing: cmdSave at
// 1440, 2160 with 1215 by 495 twips becomes 96, 144 with 81 by 33 pixels.
QRect inPixels(const QRect& twips) {
    return {twips.x() / twipsPerPixel, twips.y() / twipsPerPixel, twips.width() / twipsPerPixel,
            twips.height() / twipsPerPixel};
}
// 5685 / 15 = 379 and 2760 / 15 = 184.
const QSize clientArea = clientAreaTwips / twipsPerPixel;

// The names run from note0.txt upwards and never match *.bmp, so these files raise the folder's
// file count without adding an entry to the list.
void writeOtherFiles(const QString& folder, int count) {
    for (int i = 0; i < count; ++i) {
        fixtures::writeBytes(folder + QStringLiteral("/note%1.txt").arg(i), "x");
    }
}

}  // namespace

TEST(StartUp, FromAnotherFolderJudgesTheBitmapsOfTheProgramsFolder) {
    // 451 bitmaps beside the program file and the icon file: 453 files.
    ProgramFolder program;
    fixtures::writeFrameSet(program.path());
    QTemporaryDir elsewhere;
    // A decoy of three bitmaps: a window that looked in the current folder would list 3 entries
    // and not 451.
    fixtures::writeFrameSet(elsewhere.path(), 3);
    // Declared after the folder it names, so it is destroyed before that folder is removed.
    CurrentFolder cwd(elsewhere.path());

    MainWindow window(program.path());
    Controls c(window);
    EXPECT_EQ(c.dir1->folder(), program.path());
    EXPECT_EQ(c.file1->fileList().folder(), program.path());
    EXPECT_EQ(c.file1->fileList().pattern(), QStringLiteral("*.bmp"));
    EXPECT_EQ(c.entryCount(), 451);
    EXPECT_EQ(c.file1->count(), 451);
    // -1 stands for no selection: filling the list must not pick a file.
    EXPECT_EQ(c.file1->fileList().selectedIndex(), -1);
    EXPECT_EQ(c.drive1->drive(), c.drive1->driveOf(program.path()));
    EXPECT_EQ(stateOf(c), possibleShip);
}

TEST(StartUp, FromTheProgramsFolderJudgesItAsWell) {
    // The lists do not move here, yet the verdict matches what the file list shows.
    ProgramFolder program;
    fixtures::writeFrameSet(program.path());
    CurrentFolder cwd(program.path());

    MainWindow window(program.path());
    Controls c(window);
    EXPECT_EQ(c.dir1->folder(), program.path());
    EXPECT_EQ(c.entryCount(), 451);
    EXPECT_EQ(stateOf(c), possibleShip);
}

TEST(StartUp, CountsOnlyTheBitmapsWhenTheFolderHolds451FilesOfEveryName) {
    // 449 bitmaps, the program and the icon: 451 files, but only 449 entries.
    ProgramFolder program;
    fixtures::writeFrameSet(program.path(), 449);
    QTemporaryDir elsewhere;
    CurrentFolder cwd(elsewhere.path());

    MainWindow window(program.path());
    Controls c(window);
    // Proves the premise of the test: a count over all names would reach 451, the number that
    // gives the other verdict in the tests above.
    EXPECT_EQ(QDir(program.path()).entryList(QDir::Files).size(), 451);
    EXPECT_EQ(c.entryCount(), 449);
    EXPECT_EQ(stateOf(c), noValidInput);
}

TEST(StartUp, AFolderWithoutFramesShowsNoValidInput) {
    for (const bool fromProgramFolder : {false, true}) {
        SCOPED_TRACE(fromProgramFolder ? "from the program's folder" : "from another folder");
        ProgramFolder program;
        writeOtherFiles(program.path(), 449);  // 451 files with the program and the icon
        QTemporaryDir elsewhere;
        // The same folder is judged with the current folder inside it and outside it, as the
        // verdict must not depend on where the program is started.
        CurrentFolder cwd(fromProgramFolder ? program.path() : elsewhere.path());
        MainWindow window(program.path());
        Controls c(window);
        EXPECT_EQ(c.entryCount(), 0);
        EXPECT_EQ(stateOf(c), noValidInput);
    }
}

TEST(MainWindowLayout, TheWindowIsFixedWithACloseBoxOnly) {
    ProgramFolder program;
    MainWindow window(program.path());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.objectName(), QStringLiteral("frmTessarine"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovi's Tessarine"));
    EXPECT_EQ(window.windowType(), Qt::Window);  // a top-level window: a task bar entry
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // The client area is exactly 379x184 below the menu bar, and nothing resizes it.
    QWidget* client = window.centralWidget();
    EXPECT_EQ(client->size(), clientArea);
    EXPECT_GE(client->geometry().top(), window.menuBar()->geometry().bottom());
    // Equal limits are what fix the size; the resize to 600 by 500 below is clamped back to them.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    // The two heights add up exactly, so there is no room for a tool bar or a status bar: a menu
    // bar of 22 pixels would give a window of 206.
    EXPECT_EQ(window.height(), clientArea.height() + window.menuBar()->height());
    window.resize(600, 500);
    EXPECT_EQ(client->size(), clientArea);
    EXPECT_EQ(window.size(), window.minimumSize());
}

TEST(MainWindowLayout, EveryControlSitsAtItsPlace) {
    ProgramFolder program;
    MainWindow window(program.path());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* client = window.centralWidget();

    for (const StoredPlace& place : storedLayout) {
        SCOPED_TRACE(place.name);
        // The search goes down through all descendants and takes any kind of widget, so the parent
        // is checked separately; geometry is relative to the parent and would mean something else
        // in a nested widget.
        auto* widget = client->findChild<QWidget*>(QLatin1String(place.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), client);
        EXPECT_EQ(widget->geometry(), inPixels(place.twips));
        EXPECT_TRUE(widget->isVisible());
    }

    Controls c(window);
    EXPECT_EQ(c.cmdDraw->text(), QStringLiteral("&Draw"));
    EXPECT_EQ(c.cmdSave->text(), QStringLiteral("&Save"));
    EXPECT_TRUE(c.cmdDraw->isDefault());
    EXPECT_FALSE(c.cmdSave->isDefault());
    EXPECT_FALSE(c.file1->isEnabled());

    // About is a command of the menu bar itself, not a menu.
    EXPECT_EQ(window.menuBar()->actions(), QList<QAction*>{c.mnuAbout});
    EXPECT_EQ(c.mnuAbout->text(), QStringLiteral("&About"));
    // Without a submenu, a click on the entry triggers the action itself.
    EXPECT_EQ(c.mnuAbout->menu(), nullptr);
    EXPECT_TRUE(c.mnuAbout->shortcut().isEmpty());
    EXPECT_TRUE(c.mnuAbout->isEnabled());

    // The status line: coloured text on black inside a single border.
    EXPECT_EQ(c.statusBackground(), QColor(Qt::black));
    EXPECT_TRUE(c.status->autoFillBackground());
    EXPECT_EQ(c.status->frameWidth(), 1);
    EXPECT_TRUE(c.status->alignment() & Qt::AlignLeft);

    // The sheets are no widgets: the only surface on screen is the black work surface.
    const QImage work = c.picWork->grab().toImage();
    // The size is 540 / 15 = 36 pixels each way. It is asserted first so that the loops below read
    // no pixel outside the picture.
    ASSERT_EQ(work.size(), QSize(36, 36));
    for (int y = 0; y < 36; ++y) {
        // Asserted, not expected: the first wrong pixel ends the test, where up to 1296 failures
        // would be printed otherwise.
        for (int x = 0; x < 36; ++x) ASSERT_EQ(work.pixelColor(x, y), QColor(Qt::black));
    }
    EXPECT_EQ(window.flatSheet().size(), QSize(360, 144));
    EXPECT_EQ(window.tiltSheet().size(), QSize(360, 1440));
}

TEST(MainWindowLayout, TheStatusLineShowsEachOfItsTextsWhole) {
    ProgramFolder program;
    MainWindow window(program.path());
    Controls c(window);
    const QFontMetrics metrics(c.status->font());
    for (const char* text : {"No valid input specified.", "Possible valid ship found!",
                             "Draw Success!", "File Save aborted."}) {
        SCOPED_TRACE(text);
        // The contents rectangle leaves out the frame: of the 145 pixels of the label, a border of
        // 1 on either side leaves 143 for the text. The text is measured in the label's own font,
        // so a change of font or wording can fail here.
        EXPECT_LE(metrics.horizontalAdvance(QLatin1String(text)), c.status->contentsRect().width());
    }
}

TEST(WindowIconFile, ReplacesTheBuiltInIconAtStartUp) {
    ProgramFolder program;
    // A plain red icon, so that a single colour tells the file's icon from the built-in one.
    fixtures::writeBytes(program.iconPath(), solidIco(QColor(255, 0, 0)));
    MainWindow window(program.path());
    EXPECT_EQ(iconColour(window.windowIcon()), QColor(255, 0, 0));
}

TEST(WindowIconFile, TheBuiltInIconIsTheBuildsIconFile) {
    const QIcon file = IconFile::load(builtIconPath());
    EXPECT_TRUE(sameIcon(WindowIcon::builtIn(), file));
    // The parentheses keep the commas of the braced list from being read as further macro
    // arguments.
    EXPECT_EQ(file.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
}

// One way for the icon file to be unusable. The spoil step gets the path of the program folder's
// icon and changes what lies there; the reason is text that the warning must contain.
struct BrokenIcon {
    const char* name;
    std::function<void(const QString& iconPath)> spoil;
    const char* reason;
};

// GoogleTest finds this by the argument's type and prints the row's name in its messages.
void PrintTo(const BrokenIcon& row, std::ostream* os) { *os << row.name; }

class BrokenIconFile : public ::testing::TestWithParam<BrokenIcon> {};

TEST_P(BrokenIconFile, TheWindowKeepsTheBuiltInIconAndWarnsOnce) {
    ProgramFolder program;
    fixtures::writeFrameSet(program.path());
    // Has to come before the window is built, since the icon is loaded during construction.
    GetParam().spoil(program.iconPath());

    // Only the constructor runs between the start and the end of the capture, so the warning
    // counted below comes from it.
    testing::internal::CaptureStderr();
    MainWindow window(program.path());
    const QStringList lines = programLines(testing::internal::GetCapturedStderr());

    // Asserted because lines[0] is read next; a second warning fails just as a missing one does.
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("tessarine: cannot load icon %1: ")
                                        .arg(QDir::toNativeSeparators(program.iconPath()))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String(GetParam().reason))) << lines[0].toStdString();
    EXPECT_TRUE(sameIcon(window.windowIcon(), WindowIcon::builtIn()));
    // Everything else goes on.
    Controls c(window);
    EXPECT_EQ(c.dir1->folder(), program.path());
    EXPECT_EQ(stateOf(c), possibleShip);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    IconFiles, BrokenIconFile,
    ::testing::Values(
        BrokenIcon{"Missing", [](const QString& path) { QFile::remove(path); }, "no such file"},
        BrokenIcon{"Empty", [](const QString& path) { fixtures::writeBytes(path, {}); },
                   "not an icon file"},
        BrokenIcon{"Garbage",
                   [](const QString& path) { fixtures::writeBytes(path, "not an icon at all"); },
                   "not an icon file"},
        BrokenIcon{"PngInDisguise",
                   [](const QString& path) {
                       QFile::remove(path);
                       // The format is given outright, as the path's suffix would otherwise choose
                       // it. The result is a sound picture that is still not an icon file.
                       ASSERT_TRUE(fixtures::solidFrame(0).save(path, "PNG"));
                   },
                   "not an icon file"},
        BrokenIcon{"Folder",
                   [](const QString& path) {
                       // A folder cannot be made while a file holds the name.
                       QFile::remove(path);
                       ASSERT_TRUE(QDir().mkdir(path));
                   },
                   "not a regular file"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MainWindowClose, ClosingAfterADrawEndsTheProgramWithoutAQuestion) {
    ProgramFolder program;
    fixtures::writeFrameSet(program.path());
    MainWindow window(program.path());
    Controls c(window);
    c.cmdDraw->click();
    // The precondition of the test: there must be a result that a question about saving could be
    // asked for.
    ASSERT_TRUE(c.cmdSave->isEnabled());  // drawn, not saved
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ModalAnswerer answers;  // expects nothing: any question fails the test
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // Closed from inside the application's event loop, as the close box does;
    // the loop must end by itself. The fallback only stops a test that fails.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QTimer fallback;
    fallback.setSingleShot(true);
    // 99 differs from the 0 expected of a normal end, so a loop that does not stop by itself shows
    // as a failure after five seconds and not as a hang.
    QObject::connect(&fallback, &QTimer::timeout, qApp, [] { QApplication::exit(99); });
    fallback.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    // Starts at nothing, as the spy was made before the loop ran; one signal means the window was
    // closed once.
    EXPECT_EQ(lastClosed.size(), 1);
    EXPECT_FALSE(window.isVisible());
}
