// SPDX-License-Identifier: MIT
// A real drive going away under the window: a tmpfs mounted as a drive, its
// frame folder open, then unmounted. Draw fails cleanly, naming the first
// frame, and the lists stay usable: the drive list no longer offers it, and
// any other folder opens as before.

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "app/widgets/directory_list.h"
#include "app/widgets/drive_list.h"
#include "app/widgets/file_list_view.h"
#include "hardening_support.h"
#include "support/frame_fixtures.h"
#include "window_rig.h"

namespace {

TEST(BrowsingFaults, ADriveUnmountedWhileItsFolderIsOpen) {
    QTemporaryDir root;
    const QString drive = root.filePath(QStringLiteral("drive"));
    ASSERT_TRUE(QDir().mkpath(drive));
    auto mount = std::make_unique<hardening::TmpfsMount>(drive, 8 * 1024 * 1024);
    if (!mount->ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount->error().toStdString();
    const QString frames = drive + QStringLiteral("/frames");
    fixtures::writeFrameSet(frames);
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    fixtures::writeFrameSet(elsewhere);

    hardening::WindowRig rig;
    DriveList* drive1 = rig.controls().drive1;
    ASSERT_NE(drive1, nullptr);
    drive1->refresh();
    rig.controls().openFolder(frames);
    ASSERT_EQ(drive1->drive(), drive);
    ASSERT_TRUE(rig.controls().cmdDraw->isEnabled());

    mount.reset();  // the medium is taken out
    ASSERT_FALSE(QFileInfo::exists(frames));

    const QString err = rig.click(rig.controls().cmdDraw);
    EXPECT_EQ(rig.messages(), QStringList{"Draw failure, action aborted!"});
    EXPECT_TRUE(err.contains(QStringLiteral("frame 0 (") + frames)) << err.toStdString();
    EXPECT_EQ(rig.controls().statusText(), "No valid input specified.");

    // The lists: another folder opens and checks, and once the drive list
    // shows another drive, the one that went away is no longer offered.
    rig.controls().openFolder(elsewhere);
    drive1->refresh();
    EXPECT_EQ(drive1->findData(drive), -1);
    EXPECT_TRUE(rig.controls().dir1->readable());
    EXPECT_EQ(rig.controls().file1->fileList().count(), 451);
    EXPECT_EQ(rig.controls().statusText(), "Possible valid ship found!");
    EXPECT_EQ(rig.click(rig.controls().cmdDraw).contains(QStringLiteral("Draw failed")), false);
    EXPECT_EQ(rig.controls().statusText(), "Draw Success!");

    // Opening the folder of the drive that went away shows nothing and harms nothing.
    rig.controls().openFolder(frames);
    EXPECT_FALSE(rig.controls().dir1->readable());
    EXPECT_EQ(rig.controls().file1->fileList().count(), 0);
    EXPECT_FALSE(rig.controls().cmdDraw->isEnabled());
}

}  // namespace
