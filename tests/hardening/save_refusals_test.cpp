// SPDX-License-Identifier: MIT
// Targets refused before anything is written: a folder that is missing or no
// folder, a name too long, a device, FIFO or socket, an inode flag, a name
// that is no UTF-8, an output that is a frame or one file with the other.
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

const std::vector<SaveRow>& rows() {
    static const std::vector<SaveRow> table = {
        {"FolderDoesNotExist", "the folder does not exist",
         [](const QString& root, Target& t) { t.path = at(root, "missing/" + tiltName); },
         namedTargets},
        {"TargetIsAFolder", "is a folder",
         [](const QString& root, Target& t) {
             t.path = at(root, tiltName);
             QDir().mkpath(at(t.path, "inside"));
         }},
        {"ParentIsARegularFile", "is not a folder",
         [](const QString& root, Target& t) {
             fixtures::writeBytes(at(root, "sheets"), oldSheet);
             t.path = at(root, "sheets/" + tiltName);
         },
         namedTargets},
        {"NameTooLongForTheFileSystem", ENAMETOOLONG,
         [](const QString& root, Target& t) {
             t.path = at(root, QString(300, QLatin1Char('t')) + QStringLiteral(".bmp"));
         },
         namedTargets},
        {"ExistingFileNamedTooLongToReplace", "File name too long: 255 bytes, where 237",
         [](const QString& root, Target& t) {
             // The name fits, but the new file is first named beside it as a
             // dot, the name and 17 characters more.
             t.path = at(root, QString(251, QLatin1Char('t')) + QStringLiteral(".bmp"));
             fixtures::writeBytes(t.path, oldSheet);
         },
         namedTargets},
        {"TargetIsADevice", "is not a regular file",
         [](const QString& root, Target& t) {
             // As root an atomic save would replace the device node itself.
             t.path = at(root, tiltName);
             const QByteArray p = QFile::encodeName(t.path);
             if (mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                 t.skip = QStringLiteral("cannot make a device node: ") +
                          QString::fromLocal8Bit(std::strerror(errno));
             }
         }},
        {"TargetIsAFifo", "is not a regular file",
         [](const QString& root, Target& t) {
             t.path = at(root, tiltName);
             ASSERT_EQ(mkfifo(QFile::encodeName(t.path).constData(), 0644), 0);
         }},
        {"TargetIsASocket", "is not a regular file",
         [](const QString& root, Target& t) {
             t.path = at(root, tiltName);
             const QByteArray p = QFile::encodeName(t.path);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(size_t(p.size()), sizeof address.sun_path);
             std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
             ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             close(fd);
         }},
        // A dying disk or NFS: the data never reached the disk, and the
        {"AppendOnlyTilt",
         "cannot be replaced: it is marked append-only",
         [](const QString& root, Target& t) {
             t.path = at(root, tiltName);
             fixtures::writeBytes(t.path, oldSheet);
             t.flag = std::make_unique<InodeFlag>(t.path, FS_APPEND_FL);
             if (!t.flag->error().isEmpty()) t.skip = "cannot chattr +a: " + t.flag->error();
         },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        {"AppendOnlyFolder",
         "cannot be replaced: its folder is marked append-only",
         [](const QString& root, Target& t) {
             const QString folder = at(root, "kept");
             QDir().mkpath(folder);
             t.path = at(folder, tiltName);
             fixtures::writeBytes(t.path, oldSheet);
             t.flag = std::make_unique<InodeFlag>(folder, FS_APPEND_FL);
             if (!t.flag->error().isEmpty()) t.skip = "cannot chattr +a: " + t.flag->error();
         },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        // Killed once both sheets are whole: nothing of the save is named yet.
        // byte), where an unrelated file waits to be replaced.
        {"OutputNameNotUtf8", "",
         [](const QString& root, Target& t) {
             t.rawPath = QFile::encodeName(root) + "/\xff-tilt.bmp";
             fixtures::writeBytes(QFile::decodeName(t.rawPath), oldSheet);
             t.message = QStringLiteral(
                             "TILT is not valid UTF-8, so it cannot be written under "
                             "its name: ") +
                         ShownName::ofBytes(t.rawPath);
         },
         commandLineOnly, 2},
        // The same for a set's folder: held as text its name would open
        // another folder, or none, and name sheets that replace unrelated
        // files. The set is attempted and fails; it is never skipped.
        {"SetNameNotUtf8",
         "",
         [](const QString& root, Target& t) {
             const QByteArray sets = QFile::encodeName(at(root, "sets"));
             ASSERT_EQ(rename((sets + "/ship").constData(), (sets + "/ship\xff").constData()), 0);
             t.path = at(root, tiltName);
             for (const char* sheet : {"-flat.bmp", "-tilt.bmp"}) {
                 fixtures::writeBytes(
                     QFile::decodeName(QFile::encodeName(root) + "/ship\xef\xbf\xbd" + sheet),
                     oldSheet);
             }
             t.message = QStringLiteral("ship\\xFF: its name is not valid UTF-8");
         },
         {FrontEnd::Batch},
         1},
        {"OutputIsAFrameThroughALinkedFolder", "",
         [](const QString& root, Target& t) {
             ASSERT_TRUE(QFile::link(QStringLiteral("sets/ship"), at(root, "frames")));
             t.path = at(root, "frames/frame001.bmp");
             t.message = QStringLiteral("TILT is one of FOLDER's frames: ") + ShownName::of(t.path);
         },
         commandLineOnly, 2},
        // Another user's link, planted in a folder that others may write to,
        {"LinkToAFileWithNoName", "is a link to a file that has no name to replace it by",
         [](const QString& root, Target& t) {
             const QString gone = at(root, "gone.bmp");
             fixtures::writeBytes(gone, oldSheet);
             t.heldFd = open(QFile::encodeName(gone).constData(), O_RDONLY);
             ASSERT_GE(t.heldFd, 0);
             ASSERT_TRUE(QFile::remove(gone));
             t.path = QStringLiteral("/proc/self/fd/%1").arg(t.heldFd);
         },
         // The window's dialog would add .bmp to the name.
         commandLineOnly},
        // A render pipeline's "latest" link switched to the next render while
        {"SameFileThroughABindMount", "",
         [](const QString& root, Target& t) {
             for (const char* folder : {"one", "two"}) QDir().mkpath(at(root, folder));
             t.bind = std::make_unique<hardening::BindMount>(at(root, "one"), at(root, "two"));
             if (!t.bind->ok()) t.skip = QStringLiteral("cannot bind-mount: ") + t.bind->error();
             t.flat = at(root, "one/" + tiltName);
             t.path = at(root, "two/" + tiltName);
             fixtures::writeBytes(t.flat, oldSheet);
             t.message =
                 QStringLiteral("FLAT and TILT name the same file: ") + ShownName::of(t.flat);
         },
         commandLineOnly, 2},
        // Where letter case does not count, two names can be one file: the
    };
    return table;
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFaultTest, ::testing::ValuesIn(params(rows())),
                         [](const auto& p) { return hardening::caseName(p.param); });

}  // namespace
