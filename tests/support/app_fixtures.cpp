// SPDX-License-Identifier: MIT
#include "support/app_fixtures.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/directory_list.h"
#include "app/widgets/drive_list.h"
#include "app/widgets/file_list_view.h"
#include "support/frame_fixtures.h"

namespace app_fixtures {

// Sets up a real main window in a temporary program folder and lets tests drive and read it.
// Opening a window looks up its widgets by object name, and later steps act through those
// pointers, so the window must be open before a frame folder is opened or the window is shown. The
// remaining helpers take snapshots of window state, make and compare icons, and filter captured
// program output.
QString systemRoot() { return DirectoryList::rootOf(QDir::cleanPath(QDir::tempPath())); }

QString builtIconPath() {
    return QFileInfo(fixtures::programPath(QStringLiteral("tessarine")))
        .dir()
        .filePath(QStringLiteral("tTessarine.ico"));
}

ProgramFolder::ProgramFolder() {
    // Expectations rather than assertions, because a fatal assertion returns from its function and
    // does not compile in a constructor.
    EXPECT_TRUE(dir_.isValid());
    // The program file (tessarine.exe on Windows) and the icon file beside it.
    for (const QString& from :
         {fixtures::programPath(QStringLiteral("tessarine")), builtIconPath()}) {
        EXPECT_TRUE(QFile::copy(from, dir_.filePath(QFileInfo(from).fileName())))
            << from.toStdString();
    }
}

// The old folder is stored before the body changes it, so nested objects restore correctly when
// destroyed in reverse order.
CurrentFolder::CurrentFolder(const QString& folder) : before_(QDir::currentPath()) {
    EXPECT_TRUE(QDir::setCurrent(folder)) << folder.toStdString();
}

CurrentFolder::~CurrentFolder() { QDir::setCurrent(before_); }

namespace {
template <class T>
T* child(MainWindow& window, const char* name) {
    // Searches the whole object tree and matches both name and type. A miss records a failure and
    // hands null on to the caller.
    T* found = window.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}
}  // namespace

Controls::Controls(MainWindow& w)
    : window(&w),
      cmdDraw(child<QPushButton>(w, "cmdDraw")),
      cmdSave(child<QPushButton>(w, "cmdSave")),
      drive1(child<DriveList>(w, "Drive1")),
      dir1(child<DirectoryList>(w, "Dir1")),
      file1(child<FileListView>(w, "File1")),
      status(child<QLabel>(w, "lblDrawStatus")),
      picWork(child<QWidget>(w, "picWork")),
      dlgCommon(child<QFileDialog>(w, "dlgCommon")),
      mnuAbout(child<QAction>(w, "mnuAbout")) {}

QString Controls::statusText() const { return status->text(); }
QColor Controls::statusColour() const { return status->palette().color(QPalette::WindowText); }
QColor Controls::statusBackground() const { return status->palette().color(QPalette::Window); }
int Controls::entryCount() const { return file1->fileList().count(); }

void Controls::openFolder(const QString& folder) {
    // What a double-click on the folder's entry does.
    dir1->setFolder(folder);
}

void TestWindow::openWindow(bool recordMessages) {
    // The controls point into the old window, so they go before it is replaced.
    c.reset();
    // The new window is built before the assignment destroys the old one, so both exist for a
    // moment. Recorded texts go to the messages member, which is not cleared here and keeps those
    // of an earlier window.
    window = std::make_unique<MainWindow>(
        program.path(), recordMessages ? std::make_unique<RecordingMessages>(&messages) : nullptr);
    c = std::make_unique<Controls>(*window);
}

void TestWindow::openFrames() {
    c->openFolder(frames.path());
    // A failure here leaves only this function; the calling test carries on unless it checks for
    // it.
    ASSERT_TRUE(c->cmdDraw->isEnabled()) << c->statusText().toStdString();
}

void TestWindow::showWindow() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

WindowState stateOf(const Controls& c) {
    return {c.cmdDraw->isEnabled(), c.cmdSave->isEnabled(), c.statusText(), c.statusColour()};
}

void PrintTo(const WindowState& s, std::ostream* os) {
    *os << "{draw " << (s.drawEnabled ? "on" : "off") << ", save " << (s.saveEnabled ? "on" : "off")
        << ", \"" << s.text.toStdString() << "\" " << s.colour.name().toStdString() << "}";
}

QByteArray solidIco(const QColor& colour, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray ico;
    QBuffer buffer(&ico);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix to take it from.
    QImageWriter writer(&buffer, "ico");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return ico;
}

QColor iconColour(const QIcon& icon) {
    const QImage image = icon.pixmap(32, 32).toImage();
    if (image.isNull()) return {};
    // Uses the image's real size, as an icon may return a smaller pixmap than asked for; at 32
    // pixels this reads (16, 16).
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool sameIcon(const QIcon& a, const QIcon& b) {
    for (int size : {16, 32, 48}) {
        // Both go to one format first, since images in different formats can compare unequal
        // despite showing the same picture.
        const QImage x = a.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        // An icon without an image matches nothing, not even another empty one.
        if (x.isNull() || x != y) return false;
    }
    return true;
}

QStringList programLines(const std::string& captured) {
    QStringList lines;
    for (const QString& line : QString::fromStdString(captured).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("tessarine:"))) lines.push_back(line);
    }
    return lines;
}

}  // namespace app_fixtures
