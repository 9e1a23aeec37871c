// SPDX-License-Identifier: MIT
// Which sub-folders of ROOT the batch takes as sets: one whose only entry
// named like a frame is itself a folder holds no frames, and is left out, not
// taken as a set that fails.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

TEST(SetFinding, AFolderNamedLikeAFrameMakesNoSet) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.filePath(QStringLiteral("root"));
    const QString out = temp.filePath(QStringLiteral("out"));
    fixtures::writeFrameSet(root + QStringLiteral("/good"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/odd/x.bmp")));
    ASSERT_TRUE(QDir().mkpath(out));
    const runs::Run r = runs::runCommand({QStringLiteral("--batch"), root, out});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, QStringLiteral("tessarine-assemble: odd: holds no *.bmp frames, left out\n"));
    EXPECT_EQ(r.out, QStringLiteral("1 set: 1 assembled, 0 failed\n"));
    EXPECT_EQ(fixtures::folderEntries(out), QStringList({"good-flat.bmp", "good-tilt.bmp"}));
}

}  // namespace
