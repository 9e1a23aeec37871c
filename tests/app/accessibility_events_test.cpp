// SPDX-License-Identifier: MIT
// What screen readers are told as the window changes: the accessibility events,
// recorded where Qt hands them to its bridge, and the tree as a real AT-SPI
// client reads it. Both need Qt's live bridge, which the offscreen platform
// lacks: desktop_session.sh runs this under a virtual X server and a
// session bus.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "app/widgets/directory_list.h"
#include "app/widgets/drive_list.h"
#include "app/widgets/file_list_view.h"
#include "support/app_fixtures.h"
#include "support/frame_fixtures.h"

using namespace app_fixtures;

namespace {

// The accessibility events the widgets send, as the platform's bridge gets them.
class RecordedEvents {
public:
    struct Event {
        QAccessible::Event type;
        QObject* object;
        QString name;  // of the object or of its child the event is about
    };

    RecordedEvents() {
        recording = this;
        before_ = QAccessible::installUpdateHandler(&RecordedEvents::record);
        // Events are sent only while a client is said to listen.
        QAccessible::setActive(true);
    }
    ~RecordedEvents() {
        QAccessible::installUpdateHandler(before_);
        recording = nullptr;
    }
    void clear() { events_.clear(); }
    QList<Event> of(QAccessible::Event type) const {
        QList<Event> found;
        for (const Event& e : events_) {
            if (e.type == type) found.push_back(e);
        }
        return found;
    }
    QList<QObject*> focusedObjects() const {
        QList<QObject*> objects;
        for (const Event& e : of(QAccessible::Focus)) objects.push_back(e.object);
        return objects;
    }
    // The texts of the events of a type about one object, in order.
    QStringList namesOf(QAccessible::Event type, QObject* object) const {
        QStringList names;
        for (const Event& e : of(type)) {
            if (e.object == object) names.push_back(e.name);
        }
        return names;
    }

private:
    static void record(QAccessibleEvent* event) {
        QAccessibleInterface* about = event->accessibleInterface();
        QString name = about ? about->text(QAccessible::Name) : QString();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        if (event->type() == QAccessible::Announcement) {
            name = static_cast<QAccessibleAnnouncementEvent*>(event)->message();
        }
#endif
        recording->events_.push_back({event->type(), event->object(), name});
    }

    static inline RecordedEvents* recording = nullptr;
    QAccessible::UpdateHandler before_;
    QList<Event> events_;
};

class AccessibilityEvents : public ::testing::Test, protected TestWindow {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            GTEST_SKIP() << "no accessibility bridge on the offscreen platform";
        }
        // The bridge comes up once it has found the accessibility bus.
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 30000));
        openWindow(true);
        showWindow();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
};

TEST_F(AccessibilityEvents, OnlyTheControlWithTheKeyboardFocusGetsFocusEvents) {
    fixtures::writeFrameSet(frames.path());
    const QString volume = frames.filePath(QStringLiteral("volume"));
    ASSERT_TRUE(QDir().mkpath(volume + QStringLiteral("/sub")));
    c->drive1->setVolumeLister([volume] { return QStringList{QStringLiteral("/"), volume}; });
    c->openFolder(frames.path());
    RecordedEvents events;

    // Draw moves the file list's selection to its last entry; the focus stays on Draw.
    c->cmdDraw->setFocus(Qt::TabFocusReason);
    events.clear();
    QTest::keyClick(c->cmdDraw, Qt::Key_Space);
    ASSERT_EQ(c->statusText(), QStringLiteral("Draw Success!"));
    EXPECT_EQ(c->file1->currentRow(), 450);
    EXPECT_EQ(QApplication::focusWidget(), c->cmdDraw);
    EXPECT_TRUE(events.focusedObjects().isEmpty());

    // A drive picked opens its root in the folder list; the focus stays on the drive list.
    c->drive1->setFocus(Qt::TabFocusReason);
    events.clear();
    c->drive1->setCurrentIndex(c->drive1->findData(volume));
    ASSERT_EQ(c->dir1->folder(), volume);
    EXPECT_EQ(QApplication::focusWidget(), c->drive1);
    EXPECT_TRUE(events.focusedObjects().isEmpty());

    // In the folder list itself, the folder opened gets the focus, as before.
    c->dir1->setFocus(Qt::TabFocusReason);
    c->dir1->setCurrentItem(c->dir1->itemFor(volume + QStringLiteral("/sub")));
    events.clear();
    QTest::keyClick(c->dir1, Qt::Key_Space);
    ASSERT_EQ(c->dir1->folder(), volume + QStringLiteral("/sub"));
    EXPECT_EQ(events.namesOf(QAccessible::Focus, c->dir1), QStringList{QStringLiteral("sub")});
}

TEST_F(AccessibilityEvents, EachNewVerdictIsAnnouncedOnce) {
    fixtures::writeFrameSet(frames.path());
    RecordedEvents events;
    c->openFolder(frames.path());
    c->cmdDraw->click();
    c->cmdDraw->click();  // the same verdict again: nothing new to say
    c->openFolder(program.path());

    const QStringList verdicts{QStringLiteral("Possible valid ship found!"),
                               QStringLiteral("Draw Success!"),
                               QStringLiteral("No valid input specified.")};
    EXPECT_EQ(events.namesOf(QAccessible::NameChanged, c->status), verdicts);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    EXPECT_EQ(events.namesOf(QAccessible::Announcement, c->status), verdicts);
#endif
    EXPECT_EQ(QAccessible::queryAccessibleInterface(c->status)->role(), QAccessible::StatusBar);
}

TEST_F(AccessibilityEvents, TheFolderListTellsOfTheFolderItOpens) {
    const QString sub = frames.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    RecordedEvents events;
    c->openFolder(sub);
    EXPECT_EQ(events.namesOf(QAccessible::NameChanged, c->dir1),
              QStringList{QStringLiteral("Folder ") + QDir::toNativeSeparators(sub)});
}

// A reader asks about rows after it heard of them: a row stays while what it
// shows is still listed, and the file list's rows show the next folder's files.
TEST_F(AccessibilityEvents, RowsAReaderHeardOfStayWhileTheyAreStillListed) {
    const QString sub = frames.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub + QStringLiteral("/inner")));
    ASSERT_TRUE(QDir().mkpath(frames.filePath(QStringLiteral("other"))));
    for (const QString& name : {QStringLiteral("a.bmp"), QStringLiteral("b.bmp")}) {
        ASSERT_TRUE(QFile(frames.filePath(name)).open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile(sub + QStringLiteral("/c.bmp")).open(QIODevice::WriteOnly));
    c->openFolder(frames.path());
    const auto cellShowing = [](QWidget* view, const QString& text) -> QAccessibleInterface* {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* cell = list->child(i);
            if (cell && cell->text(QAccessible::Name) == text) return cell;
        }
        return nullptr;
    };
    // By their ids, as the bridge knows them: a row deleted is no interface.
    const auto textOf = [](QAccessible::Id id) {
        QAccessibleInterface* cell = QAccessible::accessibleInterface(id);
        return cell && cell->isValid() ? cell->text(QAccessible::Name) : QStringLiteral("(gone)");
    };
    QAccessibleInterface* folderCell = cellShowing(c->dir1, QStringLiteral("sub"));
    QAccessibleInterface* fileCell = cellShowing(c->file1, QStringLiteral("a.bmp"));
    ASSERT_TRUE(folderCell && fileCell);
    const QAccessible::Id folderId = QAccessible::uniqueId(folderCell);
    const QAccessible::Id fileId = QAccessible::uniqueId(fileCell);

    c->openFolder(sub);
    EXPECT_EQ(textOf(folderId), QStringLiteral("sub"));
    EXPECT_EQ(textOf(fileId), QStringLiteral("c.bmp"));

    c->openFolder(frames.path());
    EXPECT_EQ(textOf(folderId), QStringLiteral("sub"));
    EXPECT_EQ(textOf(fileId), QStringLiteral("a.bmp"));
}

// The real program, read and worked by a real client: pyatspi over the session
// bus, listening to every event, through start-up, folders opened and left (one
// of many entries), Draw, the About window and drives picked.
TEST(AccessibleTree, AScreenReaderFindsTheStatusBarAndTheNamesAndTheWindowPrintsNothing) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        GTEST_SKIP() << "no accessibility bus on the offscreen platform";
    }
    const QString python = QStringLiteral("/usr/bin/python3");
    if (QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0) {
        GTEST_SKIP() << "no pyatspi (python3-pyatspi)";
    }
    ProgramFolder program;
    fixtures::writeFrameSet(program.path());
    // Sub-folders to open, in the folder list's order: one with little in it,
    // one with many sub-folders and more files than a set.
    const QStringList subs{QStringLiteral("few"), QStringLiteral("many")};
    const QDir folder(program.path());
    ASSERT_TRUE(folder.mkpath(QStringLiteral("few/inner")));
    ASSERT_TRUE(QFile(folder.filePath(QStringLiteral("few/ship.bmp"))).open(QIODevice::WriteOnly));
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(folder.mkpath(QStringLiteral("many/folder%1").arg(i)));
    }
    for (int i = 0; i < 900; ++i) {
        QFile file(folder.filePath(QStringLiteral("many/frame%1.bmp").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // A desktop session's locale: in a C locale Qt 6.8 says that it switched
    // to C.UTF-8, which is Qt's notice, not the program's.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QProcess window;
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(runtime.path());
    window.start(program.file(QStringLiteral("tessarine")), {});
    ASSERT_TRUE(window.waitForStarted());

    // The reader asks this process too what it is: the test answers meanwhile.
    QProcess reader;
    reader.start(python, QStringList{QStringLiteral(TESSARINE_SCREEN_READER_SCRIPT),
                                     QString::number(window.processId()), program.path()} +
                             subs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 200000));
    const QString tree = QString::fromUtf8(reader.readAllStandardOutput());
    window.terminate();
    ASSERT_TRUE(window.waitForFinished(30000));
    const QString printed = QString::fromLocal8Bit(window.readAllStandardError());
    if (reader.exitCode() == 77) GTEST_SKIP() << "no pyatspi for the reader";
    ASSERT_EQ(reader.exitCode(), 0)
        << reader.readAllStandardError().toStdString() << printed.toStdString();

    const QStringList lines = tree.split(QLatin1Char('\n'));
    const auto has = [&](const QString& role, const QString& name) {
        for (const QString& line : lines) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() == 3 && fields[1] == role && fields[2] == name) return true;
        }
        return false;
    };
    EXPECT_TRUE(has(QStringLiteral("status bar"), QStringLiteral("Possible valid ship found!")))
        << tree.toStdString();
    EXPECT_TRUE(has(QStringLiteral("tree"),
                    QStringLiteral("Folder ") + QDir::toNativeSeparators(program.path())))
        << tree.toStdString();
    EXPECT_TRUE(has(QStringLiteral("list"), QStringLiteral("Frame files"))) << tree.toStdString();
    EXPECT_TRUE(tree.contains(QStringLiteral("\tcombo box\t/"))) << tree.toStdString();
    // Nothing the reader did or heard of makes the window print a line.
    EXPECT_EQ(printed, QString()) << printed.toStdString();
}

}  // namespace
