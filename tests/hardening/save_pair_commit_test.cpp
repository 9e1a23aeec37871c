// SPDX-License-Identifier: MIT
// The renames and the pair: the folder's lock, a second rename that fails
// where files can or cannot be swapped or linked, a first target that cannot
// be kept, the folder's sync after the renames; and the leftovers of killed
// saves.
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

// The sync of the fault folder itself fails, once both renames are done.
FileCalls folderSyncFails() {
    FileCalls calls = FileCalls::system;
    calls.fsync = [](int fd) {
        char target[PATH_MAX];
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = readlink(self.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, qsizetype(n)) == faultFolder()) return failWithEio();
        return FileCalls::system.fsync(fd);
    };
    return calls;
}

// Ctrl-C while another process holds the lock on a target's folder for as
// long as it likes: the run must still stop.
FileCalls signalWhileTheLockIsHeld() {
    FileCalls calls = FileCalls::system;
    calls.flock = [](int fd, int operation) {
        const int result = FileCalls::system.flock(fd, operation);
        if (result != 0 && errno == EWOULDBLOCK && runnerGroup != 0) {
            kill(-runnerGroup, SIGINT);
            errno = EWOULDBLOCK;
        }
        return result;
    };
    return calls;
}

// A lock that the one holding it never lets go of, on a clock that lets the
// seconds of the wait pass at once.
std::int64_t& fakeNanoseconds() {
    static std::int64_t now = 0;
    return now;
}

FileCalls timePassesAtOnce() {
    FileCalls calls = FileCalls::system;
    calls.clockGettime = [](clockid_t, timespec* now) {
        now->tv_sec = time_t(fakeNanoseconds() / 1'000'000'000);
        now->tv_nsec = long(fakeNanoseconds() % 1'000'000'000);
        return 0;
    };
    calls.nanosleep = [](const timespec* pause, timespec*) {
        fakeNanoseconds() += std::int64_t(pause->tv_sec) * 1'000'000'000 + pause->tv_nsec;
        return 0;
    };
    return calls;
}

// A file system that can neither swap two files nor link one (FUSE's FAT and
// exFAT); where moveAside is false, an old file cannot be renamed aside
// either, and so could not be put back.
template <bool moveAside>
FileCalls neitherSwapNorLink() {
    FileCalls calls = secondRenameRefused<false>();
    calls.linkat = [](int from, const char* old, int to, const char* name, int flags) {
        // A new file named through /proc is made, not linked to an old one.
        if (flags != 0) return FileCalls::system.linkat(from, old, to, name, flags);
        errno = EPERM;
        return -1;
    };
    if (!moveAside) {
        calls.renameat = [](int from, const char* old, int to, const char* name) {
            if (QByteArray(old).endsWith("-flat.bmp")) {
                errno = EACCES;
                return -1;
            }
            return FileCalls::system.renameat(from, old, to, name);
        };
    }
    return calls;
}

const std::vector<SaveRow>& rows() {
    static const std::vector<SaveRow> table = {
        {"SignalWhileARivalHoldsTheLock",
         "",
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, signalWhileTheLockIsHeld());
             t.lock = std::make_unique<HeldLock>(root);
         },
         {FrontEnd::CommandLine, FrontEnd::Batch},
         0,
         SIGINT},
        // A lock on the folder that whoever holds it never lets go of: told of
        // after a second, given up after ten.
        {"ALockNoOneReleases",
         "another program has held the lock on ",
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, timePassesAtOnce());
             t.lock = std::make_unique<HeldLock>(root);
             t.notice = QStringLiteral("another program holds the lock on ") + ShownName::of(root);
         },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        // The folder's sync fails after the renames: both sheets are in place
        // (exit 3), as the message says, and the old ones are gone.
        {"FolderSyncFailsAfterTheRenames",
         {"is in place, but its folder could not be synced: ", EIO, ""},
         [](const QString& root, Target& t) { oldSheetWithFault(root, t, folderSyncFails()); },
         {FrontEnd::CommandLine, FrontEnd::Batch},
         3,
         0,
         [](const QString& root, const Target&, const Snapshot& before) {
             auto after = hardening::snapshot(root);
             auto unchanged = before;
             // FLAT is good/flat.bmp on the command line, beside TILT in the batch.
             const QByteArray flat =
                 after.contains("ship-flat.bmp") ? "ship-flat.bmp" : "good/flat.bmp";
             for (const QByteArray& sheet : {flat, QByteArray("ship-tilt.bmp")}) {
                 EXPECT_TRUE(after.take(sheet).startsWith("file:BM")) << sheet.toStdString();
                 unchanged.remove(sheet);
             }
             EXPECT_EQ(hardening::differences(unchanged, after), "");
         }},
        // A drop folder others may write to and search but not read (0733):
        // back (or, where it did not exist, the new file removed).
        {"SecondRenameFails",
         {"cannot be replaced: ", EPERM, "; nothing was replaced"},
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, secondRenameRefused<true>());
         },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        {"SecondRenameFailsWhereFilesCannotBeSwapped",
         {"cannot be replaced: ", EPERM, "; nothing was replaced"},
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, secondRenameRefused<false>());
         },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        // The old flat sheet is renamed aside before the new one takes its
        // place, and back when the tilt sheet's rename fails.
        {"SecondRenameFailsWhereFilesCanNeitherBeSwappedNorLinked",
         {"cannot be replaced: ", EPERM, "; nothing was replaced"},
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, neitherSwapNorLink<true>());
             t.flat = at(root, setName + QStringLiteral("-flat.bmp"));
             fixtures::writeBytes(t.flat, oldSheet);
         },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        // Where the old flat sheet could not be put back, the pair is
        // refused before anything is replaced: named by FLAT on the command
        // line, by the set's flat sheet in the batch.
        {"FirstTargetThatCannotBeKept", "",
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, neitherSwapNorLink<false>());
             t.flat = at(root, setName + QStringLiteral("-flat.bmp"));
             fixtures::writeBytes(t.flat, oldSheet);
             t.message = ShownName::of(t.flat) +
                         QStringLiteral(
                             ": cannot be replaced: the file system can neither swap "
                             "nor link files here, and its old file could not be "
                             "renamed aside to be kept: ") +
                         PlatformError::systemReason(EACCES) +
                         QStringLiteral("; nothing was replaced");
         },
         commandLineOnly},
        {"FirstTargetThatCannotBeKeptInABatch",
         {"cannot be replaced: the file system can neither swap nor link files here, and its old "
          "file could not be renamed aside to be kept: ",
          EACCES, "; nothing was replaced"},
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, neitherSwapNorLink<false>());
             fixtures::writeBytes(at(root, setName + QStringLiteral("-flat.bmp")), oldSheet);
         },
         {FrontEnd::Batch}},
    };
    return table;
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFaultTest, ::testing::ValuesIn(params(rows())),
                         [](const auto& p) { return hardening::caseName(p.param); });

// The leftovers of saves that were killed go at the next save of their
// target, through the command line, the batch and the window; another
// user's, a running save's (it holds its file locked) and other names stay.
TEST(SaveLeftovers, GoAtTheNextSaveOfTheirTargetWhereNoOneHoldsThem) {
    for (const FrontEnd frontEnd : everyFrontEnd) {
        SCOPED_TRACE(frontEnd == FrontEnd::CommandLine ? "command line"
                     : frontEnd == FrontEnd::Batch     ? "batch"
                                                       : "window");
        QTemporaryDir root;
        const QString sets = at(root.path(), QStringLiteral("sets"));
        fixtures::writeFrameSet(at(sets, setName));
        const QString out = at(root.path(), QStringLiteral("out"));
        const QString flat = at(out, setName + QStringLiteral("-flat.bmp"));
        const QString tilt = at(out, tiltName);
        ASSERT_TRUE(QDir().mkpath(out));
        for (const QString& path : {flat, tilt}) fixtures::writeBytes(path, oldSheet);
        const QStringList dead = {".ship-flat.bmp.tessarine-Dead01",
                                  ".ship-tilt.bmp.tessarine-Dead02"};
        QStringList staying = {".ship-tilt.bmp.tessarine-Live01", "ship-tilt.bmp.AbC123"};
        for (const QString& name : dead + staying) fixtures::writeBytes(at(out, name), oldSheet);
        if (geteuid() == 0) {
            const QString others = QStringLiteral(".ship-flat.bmp.tessarine-Other1");
            fixtures::writeBytes(at(out, others), oldSheet);
            ASSERT_EQ(chown(QFile::encodeName(at(out, others)).constData(), otherUser, 0), 0);
            staying.push_back(others);
        }
        const int held = open(QFile::encodeName(at(out, staying[0])).constData(), O_RDONLY);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        const QList<QByteArray> args =
            frontEnd == FrontEnd::CommandLine
                ? QList<QByteArray>{"tessarine-assemble", QFile::encodeName(at(sets, setName)),
                                    QFile::encodeName(flat), QFile::encodeName(tilt)}
                : QList<QByteArray>{"tessarine-assemble", "--batch", QFile::encodeName(sets),
                                    QFile::encodeName(out)};
        if (frontEnd == FrontEnd::Window) {
            hardening::WindowRig rig;
            rig.controls().openFolder(at(sets, setName));
            rig.click(rig.controls().cmdDraw);
            ASSERT_EQ(rig.controls().statusText(), "Draw Success!");
            const QString err = rig.save({flat, tilt});
            EXPECT_TRUE(rig.messages().isEmpty()) << err.toStdString();
            EXPECT_FALSE(rig.controls().cmdSave->isEnabled());
        } else {
            const runs::Run run = runs::runInChild(args);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        }
        close(held);
        QStringList expected = staying + QStringList{QFileInfo(flat).fileName(), tiltName};
        expected.sort();
        QStringList found = fixtures::folderEntries(out);
        found.sort();
        EXPECT_EQ(found, expected);
        EXPECT_TRUE(fixtures::readBytes(tilt).startsWith("BM"));
    }
}

}  // namespace
