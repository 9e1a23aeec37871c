// SPDX-License-Identifier: MIT
// Shared folders and other users' files: a drop folder that cannot be read,
// another user's lock file, another user's tilt sheet in a sticky folder, a
// link another user planted.
// Each row runs as save_faults.h says.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/shown_name.h"
#include "save_faults.h"
#include "support/expected_sheets.h"
#include "support/file_faults.h"
#include "support/frame_fixtures.h"
#include "support/other_user.h"
#include "support/program_runs.h"
#include "support/temporary_folder.h"
#include "window_rig.h"

namespace {

using namespace save_faults;

// The owner of the file at the target, neither the runner nor the folder's owner.
constexpr uid_t targetOwner = 1;

// Lets other users read root's frame set and enter root, for a run as them.
void openToOthers(const QString& root) {
    for (const QString& folder : {root, at(root, "sets"), at(root, "sets/ship")}) {
        chmod(QFile::encodeName(folder).constData(), 0755);
    }
    for (const QString& frame : QDir(at(root, "sets/ship")).entryList(QDir::Files)) {
        chmod(QFile::encodeName(at(root, "sets/ship/" + frame)).constData(), 0644);
    }
}

// A drop folder (sticky, writable for everyone) or a team folder (sticky,
// setgid, writable for its group) holding another user's tilt sheet that the
// runner may write: a new flat sheet could go in, the tilt sheet could not be
// replaced. The runner is another user, where this test runs as root.
void othersWritableTiltInStickyFolder(const QString& root, Target& t, bool team) {
    if (geteuid() != 0) {
        t.skip = QStringLiteral("needs root, to make files of other users");
        return;
    }
    t.skip = fixtures::whyUnreachable(root, otherUser, sharedGroup, sharedGroup);
    if (!t.skip.isEmpty()) return;
    openToOthers(root);
    const QString folder = at(root, "drop");
    QDir().mkpath(folder);
    const QByteArray f = QFile::encodeName(folder);
    ASSERT_EQ(chown(f.constData(), 0, sharedGroup), 0);
    ASSERT_EQ(chmod(f.constData(), team ? 03775 : 01777), 0);
    t.path = at(folder, tiltName);
    fixtures::writeBytes(t.path, oldSheet);
    const QByteArray p = QFile::encodeName(t.path);
    ASSERT_EQ(chown(p.constData(), targetOwner, sharedGroup), 0);
    ASSERT_EQ(chmod(p.constData(), team ? 0664 : 0666), 0);
    t.flat = at(folder, setName + QStringLiteral("-flat.bmp"));
    t.runAs = otherUser;
}

const std::vector<SaveRow>& rows() {
    static const std::vector<SaveRow> table = {
        // the sheets are saved there, with a warning that the folder's entry
        // could not be synced.
        {"ADropFolderThatCannotBeRead", "",
         [](const QString& root, Target& t) {
             if (geteuid() != 0) {
                 t.skip = QStringLiteral("needs root, to run as a user who cannot read a folder");
                 return;
             }
             openToOthers(root);
             const QString folder = at(root, "drop");
             QDir().mkpath(folder);
             ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0733), 0);
             t.path = at(folder, tiltName);
             t.flat = at(folder, setName + QStringLiteral("-flat.bmp"));
             t.runAs = otherUser;
             t.notice =
                 ShownName::of(t.flat) + QStringLiteral(
                                             ": is in place, but its folder's entry could not be "
                                             "synced: the folder may be written to but not read");
         },
         commandLineOnly, 0, 0,
         [](const QString& root, const Target&, const Snapshot& before) {
             auto after = hardening::snapshot(root);
             for (const QByteArray& sheet :
                  {QByteArray("drop/ship-flat.bmp"), QByteArray("drop/ship-tilt.bmp")}) {
                 EXPECT_TRUE(after.take(sheet).startsWith("file:BM")) << sheet.toStdString();
             }
             EXPECT_EQ(hardening::differences(before, after), "");
         }},
        // Another user who may write to the folder put a file where the lock
        // goes: the pair is refused before anything is replaced, and the file
        // stays.
        {"AnotherUsersLockFile",
         "cannot lock its folder: ",
         [](const QString& root, Target& t) {
             if (geteuid() != 0) {
                 t.skip = QStringLiteral("needs root, to make files of other users");
                 return;
             }
             oldSheetWithFault(root, t, FileCalls::system);
             const QString lock = at(root, QLatin1String(PairCommit::lockName));
             fixtures::writeBytes(lock, "");
             ASSERT_EQ(chown(QFile::encodeName(lock).constData(), targetOwner, sharedGroup), 0);
         },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        // The second rename fails after the first: the first target is put
        {"OthersWritableTiltInADropFolder",
         "cannot be replaced: it belongs to another user",
         [](const QString& root, Target& t) { othersWritableTiltInStickyFolder(root, t, false); },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        {"OthersGroupWritableTiltInATeamFolder",
         "cannot be replaced: it belongs to another user",
         [](const QString& root, Target& t) { othersWritableTiltInStickyFolder(root, t, true); },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        // leads to a file of the user's own that no one else may touch.
        {"AnotherUsersLinkInASharedFolder",
         "is another user's symbolic link, in a folder that others may write to: it is not "
         "followed, as no link planted by others is, anywhere on the path",
         [](const QString& root, Target& t) {
             const QString shared = at(root, "shared");
             QDir().mkpath(shared);
             QDir().mkpath(at(root, "private"));
             fixtures::writeBytes(at(root, "private/victim.bmp"), oldSheet);
             t.path = at(shared, tiltName);
             const QByteArray link = QFile::encodeName(t.path);
             ASSERT_EQ(symlink("../private/victim.bmp", link.constData()), 0);
             const QByteArray folder = QFile::encodeName(shared);
             if (chmod(folder.constData(), 01777) != 0 || chown(folder.constData(), 60001, 60001) ||
                 lchown(link.constData(), 60002, 60002) != 0) {
                 t.skip = QStringLiteral("cannot give files to other users here (needs root)");
             }
         }},
        // A deleted file's descriptor: its link in /proc names no file.
    };
    return table;
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFaultTest, ::testing::ValuesIn(params(rows())),
                         [](const auto& p) { return hardening::caseName(p.param); });

}  // namespace
