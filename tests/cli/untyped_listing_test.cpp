// SPDX-License-Identifier: MIT
// A file system whose listing says nothing of what its entries are (ext4 made
// without filetype, XFS without ftype, some FUSE ones): each entry is looked
// up, and a whole set is a whole set to every mode.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>

#include "platform/posix/file_calls.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

FileCalls untypedListing() {
    FileCalls calls = FileCalls::system;
    calls.readdir = [](DIR* folder) {
        dirent* entry = FileCalls::system.readdir(folder);
        if (entry) entry->d_type = DT_UNKNOWN;
        return entry;
    };
    return calls;
}

TEST(UntypedListing, AWholeSetIsCheckedAndAssembled) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.filePath(QStringLiteral("root"));
    const QString set = root + QStringLiteral("/ship");
    const QString out = temp.filePath(QStringLiteral("out"));
    fixtures::writeFrameSet(set);
    ASSERT_TRUE(QDir().mkpath(out));
    const FileCalls::Replacement replacement(untypedListing());

    const runs::Run check = runs::runCommand({QStringLiteral("--check"), set});
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    EXPECT_EQ(check.err, QString());

    const runs::Run single =
        runs::runCommand({set, out + QStringLiteral("/f.bmp"), out + QStringLiteral("/t.bmp")});
    EXPECT_EQ(single.exitCode, 0) << single.err.toStdString();
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/t.bmp")).isFile());

    const runs::Run batch = runs::runCommand(
        {QStringLiteral("--batch"), QStringLiteral("--jobs"), QStringLiteral("2"), root, out});
    EXPECT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    EXPECT_EQ(batch.out, QStringLiteral("1 set: 1 assembled, 0 failed\n"));
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/ship-tilt.bmp")).isFile());
}

}  // namespace
