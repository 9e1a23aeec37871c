// SPDX-License-Identifier: MIT
// A folder the system fails to read part of the way, through each mode that
// reads one folder: refused as unreadable, never taken for a shorter listing,
// and nothing written. The read fails through FileCalls, so this holds for
// root too, whom permissions do not bind.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <climits>

#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/shown_name.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

// The entries that come back before the read fails; set before each run.
int entriesLeft = 0;

dirent* failPartWay(DIR* dir) {
    if (entriesLeft-- > 0) return FileCalls::system.readdir(dir);
    errno = EIO;
    return nullptr;
}

TEST(UnreadableFolder, EverySingleFolderModeRefusesItAndWritesNothing) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString frames = temp.filePath(QStringLiteral("frames"));
    fixtures::writeFrameSet(frames);
    const QString out = temp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString refused = QStringLiteral("tessarine-assemble: %1: cannot read the folder: %2\n")
                                .arg(frames, PlatformError::systemReason(EIO));

    FileCalls calls = FileCalls::system;
    calls.readdir = failPartWay;
    const QList<QStringList> modes = {
        {frames, out + QStringLiteral("/flat.bmp"), out + QStringLiteral("/tilt.bmp")},
        {QStringLiteral("--check"), frames},
        {QStringLiteral("--list"), frames},
    };
    for (const QStringList& args : modes) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        runs::Run run;
        entriesLeft = 300;
        {
            const FileCalls::Replacement faults(calls);
            run = runs::runCommand(args);
        }
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err, refused);
    }
    EXPECT_TRUE(QDir(out).isEmpty());
    // Read to the end, the same folder assembles.
    EXPECT_EQ(runs::runCommand(modes[0]).exitCode, 0);
}

}  // namespace

// A FOLDER the system refuses to look up is told with the system's reason, not
// taken for a missing folder: here a path longer than any the system takes.
TEST(UnreadableFolder, AFolderTheSystemCannotLookUpIsToldWhy) {
    QString tooLong;
    while (tooLong.size() <= PATH_MAX) tooLong += QStringLiteral("folder/");
    const QList<QStringList> modes = {
        {tooLong, QStringLiteral("flat.bmp"), QStringLiteral("tilt.bmp")},
        {QStringLiteral("--check"), tooLong},
        {QStringLiteral("--list"), tooLong},
        {QStringLiteral("--batch"), tooLong, QStringLiteral("out")},
    };
    for (const QStringList& args : modes) {
        SCOPED_TRACE(args.first().left(20).toStdString());
        const runs::Run run = runs::runCommand(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  QStringLiteral("tessarine-assemble: %1: %2\n")
                      .arg(ShownName::of(tooLong), PlatformError::systemReason(ENAMETOOLONG)));
    }
}
