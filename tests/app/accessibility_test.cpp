// SPDX-License-Identifier: MIT
// What screen readers get of both windows: names, roles and descriptions, read
// back through QAccessible as the accessibility bridge reads them.
#include <QAccessible>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

#include <QtGlobal>

#include <gtest/gtest.h>

#include "app/bridge_message_filter.h"
#include "app/widgets/directory_list.h"
#include "app/widgets/drive_list.h"
#include "app/widgets/file_list_view.h"
#include "support/app_fixtures.h"
#include "support/frame_fixtures.h"
#include "support/modal_answerer.h"

using namespace app_fixtures;

namespace {

// Reads the names, roles and descriptions that Qt's accessibility layer reports for the live
// widgets and compares them with what the windows show. The text helpers share one lookup, which
// records a test failure and returns null when an object has no interface, so they then give an
// empty string instead of dereferencing null. The fixture opens and shows the window before each
// test. The tests query it as it starts, after folder checks and a failed Draw, and while the
// modal about dialog is open.
QAccessibleInterface* accessible(QObject* object) {
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(found, nullptr) << object->objectName().toStdString();
    return found;
}

QString nameOf(QObject* object) {
    QAccessibleInterface* found = accessible(object);
    return found ? found->text(QAccessible::Name) : QString();
}

QString descriptionOf(QObject* object) {
    QAccessibleInterface* found = accessible(object);
    return found ? found->text(QAccessible::Description) : QString();
}

class Accessibility : public ::testing::Test, protected TestWindow {
protected:
    void SetUp() override {
        // Messages are recorded instead of shown, so a failed Draw leaves no box waiting for an
        // answer. The window is shown as well, because in an unshown window the check that the
        // drive label is not visible would hold for any label.
        openWindow(true);
        showWindow();
    }
};

TEST_F(Accessibility, EveryControlOfTheMainWindowHasANameARoleAndADescription) {
    const struct {
        QWidget* control;
        QString name;
        QAccessible::Role role;
    } controls[] = {
    // A combo box is named after its entry; its label comes below. On
    // Windows, whose screen readers take no relations, Qt names it by its
    // label, which names the entry too.
#ifdef Q_OS_WIN
        {c->drive1, QStringLiteral("Drive ") + c->drive1->currentText(), QAccessible::ComboBox},
#else
        {c->drive1, c->drive1->currentText(), QAccessible::ComboBox},
#endif
        // The folder list is named by the folder it has open.
        {c->dir1, QStringLiteral("Folder ") + QDir::toNativeSeparators(c->dir1->folder()),
         QAccessible::Tree},
        {c->file1, QStringLiteral("Frame files"), QAccessible::List},
        {c->cmdDraw, QStringLiteral("Draw"), QAccessible::Button},
        {c->cmdSave, QStringLiteral("Save"), QAccessible::Button},
        {c->picWork, QStringLiteral("Last frame drawn"), QAccessible::Graphic},
        // The status line is the window's status bar, read as it stands.
        {c->status, QStringLiteral("No valid input specified."), QAccessible::StatusBar},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.control->objectName().toStdString());
        QAccessibleInterface* found = accessible(control.control);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->text(QAccessible::Name), control.name);
        EXPECT_EQ(found->role(), control.role);
        EXPECT_FALSE(found->text(QAccessible::Description).isEmpty());
    }
    const auto labels = accessible(c->drive1)->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // Orca 43 reads a focused combo box by its label alone: the label names the drive chosen.
    EXPECT_EQ(labels[0].first->text(QAccessible::Name),
              QStringLiteral("Drive ") + c->drive1->currentText());
#else
    EXPECT_EQ(labels[0].first->text(QAccessible::Name), QStringLiteral("Drive"));
#endif
    EXPECT_FALSE(qobject_cast<QWidget*>(labels[0].first->object())->isVisible());

    // The folder list's description names the key that opens a folder.
    EXPECT_TRUE(descriptionOf(c->dir1).contains(QStringLiteral("Space")));
    EXPECT_EQ(nameOf(window.get()), QStringLiteral("Tovi's Tessarine"));

    // The menu bar's one command.
    QAccessibleInterface* menuBar = accessible(window->menuBar());
    ASSERT_NE(menuBar, nullptr);
    ASSERT_EQ(menuBar->childCount(), 1);
    EXPECT_EQ(menuBar->child(0)->text(QAccessible::Name), QStringLiteral("About"));
    EXPECT_EQ(menuBar->child(0)->role(), QAccessible::MenuItem);
}

TEST_F(Accessibility, TheStatusLineIsReadWithItsTextAndAFailuresReason) {
    fixtures::writeFrameSet(frames.path());
    c->openFolder(frames.path());
    EXPECT_EQ(nameOf(c->status), QStringLiteral("Possible valid ship found!"));
    // Kept as the description without a failure reason, to compare with at the end.
    const QString description = descriptionOf(c->status);

    // The frame goes after the folder has passed its check, so Draw is still enabled and the loss
    // is found only when it runs.
    ASSERT_TRUE(QFile::remove(frames.filePath(fixtures::frameName(300))));
    c->cmdDraw->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(nameOf(c->status), QStringLiteral("No valid input specified."));
    EXPECT_EQ(descriptionOf(c->status),
              QStringLiteral("frame 300 (%1): no such file")
                  .arg(QDir::toNativeSeparators(frames.filePath(fixtures::frameName(300)))));

    // A wrong count's reason is read as well; a verdict with nothing wrong leaves none.
    c->openFolder(program.path());
    EXPECT_EQ(descriptionOf(c->status), QStringLiteral("holds 0 files matching *.bmp, not 451"));
    // Writes the whole set again, which brings frame 300 back, so the folder passes once more. The
    // description must then equal the one saved at the start: the earlier reasons were replaced,
    // not added to.
    fixtures::writeFrameSet(frames.path());
    c->openFolder(frames.path());
    EXPECT_EQ(descriptionOf(c->status), description);
}

TEST_F(Accessibility, TheDriveListAndTheFolderListNameWhatTheyShow) {
    const QString volume = frames.filePath(QStringLiteral("volume"));
    ASSERT_TRUE(QDir().mkpath(volume));
    const QString root = systemRoot();
    c->drive1->setVolumeLister([root, volume] { return QStringList{root, volume}; });
    for (const QString& drive : {volume, root}) {
        SCOPED_TRACE(drive.toStdString());
        c->drive1->setCurrentIndex(c->drive1->findData(drive));
        ASSERT_EQ(c->drive1->drive(), drive);
        QAccessibleInterface* combo = accessible(c->drive1);
        ASSERT_NE(combo, nullptr);
        // In the system's separators, as the list shows it.
        const QString shown = QDir::toNativeSeparators(drive);
        EXPECT_TRUE(combo->text(QAccessible::Name).contains(shown));
        EXPECT_TRUE(combo->text(QAccessible::Value).contains(shown));
        // The list inside holds the drive chosen as its selected item, which
        // screen readers read as the combo box's value.
        QAccessibleInterface* list = combo->child(0);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->tableInterface(), nullptr);
        const QList<QAccessibleInterface*> selected = list->tableInterface()->selectedCells();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected[0]->text(QAccessible::Name), c->drive1->currentText());

        const QString folderName = QStringLiteral("Folder ") + QDir::toNativeSeparators(drive);
        EXPECT_EQ(nameOf(c->dir1), folderName);
    }
}

TEST_F(Accessibility, TheAboutWindowsTextsAreReadAsTheyStand) {
    ModalAnswerer answers;
    QString windowName;
    QStringList names;
    QStringList texts;
    answers.expectDialog(QStringLiteral("frmAbout"), [&](QDialog* about) {
        windowName = nameOf(about);
        for (const char* label : {"Label1", "Label2", "Label3"}) {
            auto* found = about->findChild<QLabel*>(QLatin1String(label));
            // A missing label is passed over rather than dereferenced. Both lists then come out
            // short, and the size check after the dialog has closed reports it.
            if (!found) continue;
            names.push_back(nameOf(found));
            texts.push_back(found->text());
        }
        // The texts are copied out by now, and the dialog has to close for the trigger below to
        // return.
        about->close();
    });
    c->mnuAbout->trigger();
    EXPECT_TRUE(answers.allAnswered());

    EXPECT_EQ(windowName, QStringLiteral("About Tessarine"));
    // Needed besides the comparison below: two empty lists would be equal too.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(names, texts);
}

// The bridge's warnings about objects a reader asks for once they are gone
// are dropped; any other message, the bridge's own included, goes through.
TEST(BridgeMessages, OnlyTheWarningsAboutObjectsGoneAreDropped) {
    static QStringList passed;
    passed.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            passed.push_back(message);
        });
    {
        const BridgeMessageFilter filter;
        const char* bridge = "qt.accessibility.atspi";
        QMessageLogger(nullptr, 0, nullptr, bridge)
            .warning("Accessible invalid: QAccessibleInterface(0x1 invalid) \"/a/1\"");
        QMessageLogger(nullptr, 0, nullptr, bridge)
            .warning("Could not find accessible on path: \"/a/2\"");
        qWarning("QAccessibleTable::child: Invalid index at: 0 3");
        qWarning("WARNING QAccessibleTable::indexOfChild Fix my children...");
        QMessageLogger(nullptr, 0, nullptr, bridge).warning("Could not register with the bus");
        QMessageLogger(nullptr, 0, nullptr, bridge).critical("Accessible invalid, but critical");
        qWarning("tessarine: something else");
        qWarning("Accessible invalid, said by someone else");
    }
    qInstallMessageHandler(before);
    EXPECT_EQ(passed, (QStringList{QStringLiteral("Could not register with the bus"),
                                   QStringLiteral("Accessible invalid, but critical"),
                                   QStringLiteral("tessarine: something else"),
                                   QStringLiteral("Accessible invalid, said by someone else")}));
}

}  // namespace
