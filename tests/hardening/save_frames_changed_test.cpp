// SPDX-License-Identifier: MIT
// What others may do to the folders while a run reads its frames: the frame
// folder switched to another set, an output folder swapped for a link to the
// frames, a signal; each at the hundredth frame's open, through FileCalls.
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

// What happens at the hundredth frame opened through FileCalls, in the process
// that opens it, and the file where every open after it is recorded, one name
// a line, when it is set.
std::function<void()>& atTheHundredthFrame() {
    static std::function<void()> action;
    return action;
}
QByteArray& opensAfterTheHundredthFrame() {
    static QByteArray log;
    return log;
}

bool isFrameName(const char* path) {
    const QByteArray p(path);
    const QByteArray name = p.mid(p.lastIndexOf('/') + 1);
    return name.startsWith("frame") && name.endsWith(".bmp");
}

// Notes an open in the log with plain system calls, which no table replaces.
void recordOpen(const char* path) {
    const QByteArray& log = opensAfterTheHundredthFrame();
    if (log.isEmpty()) return;
    const int fd = ::open(log.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const QByteArray line = QByteArray(path) + '\n';
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
    if (written != line.size()) std::abort();
}

// Runs action at the hundredth frame's open, just before it is opened; the
// open itself goes on.
FileCalls atTheHundredthFrameOpen(std::function<void()> action) {
    atTheHundredthFrame() = std::move(action);
    FileCalls calls = FileCalls::system;
    calls.openat = [](int folder, const char* path, int flags, mode_t mode) {
        static int frames = 0;
        static bool past = false;
        if (past) recordOpen(path);
        if (!past && isFrameName(path) && ++frames == 100) {
            atTheHundredthFrame()();
            past = true;
        }
        return FileCalls::system.openat(folder, path, flags, mode);
    };
    return calls;
}

// Puts a link to target at path in the place of whatever is there, in one
// rename, as a render pipeline switches its "latest" link.
void switchLink(const QString& path, const QByteArray& target) {
    const QByteArray link = QFile::encodeName(path);
    const QByteArray next = link + ".next";
    if (symlink(target.constData(), next.constData()) != 0 ||
        rename(next.constData(), link.constData()) != 0) {
        std::abort();
    }
}

// Moves the folder at path aside, to path + "-before", and puts a link to
// target in its place.
void swapFolderForALink(const QString& path, const QString& target) {
    const QByteArray folder = QFile::encodeName(path);
    if (rename(folder.constData(), (folder + "-before").constData()) != 0 ||
        symlink(QFile::encodeName(target).constData(), folder.constData()) != 0) {
        std::abort();
    }
}

// The frames and any file beside them exactly as before, no temporary file
// left, and the output folder moved aside holding what it held.
void framesAndOldOutputsAsBefore(const QString& root, const Target&, const Snapshot& before) {
    const Snapshot after = hardening::snapshot(root);
    EXPECT_EQ(hardening::differences(under(before, "sets"), under(after, "sets")), "");
    EXPECT_EQ(hardening::differences(under(before, "good"), under(after, "good")), "");
    const Snapshot out = under(before, "out");
    Snapshot moved;
    for (auto it = out.begin(); it != out.end(); ++it) {
        moved.insert("out-before" + it.key().mid(3), it.value());
    }
    EXPECT_EQ(hardening::differences(moved, under(after, "out-before")), "");
}

QImage pixelsOf(const QString& path) { return QImage(path).convertToFormat(QImage::Format_RGB32); }

const std::vector<SaveRow>& rows() {
    static const std::vector<SaveRow> table = {
        // the frames are read: the sheets come wholly from the set the run
        // began with.
        {"FrameFolderSwitchedWhileItIsRead",
         "",
         [](const QString& root, Target& t) {
             const QString first = at(root, "first");
             ASSERT_TRUE(QDir().rename(at(root, "sets/ship"), first));
             fixtures::writeFrameSet(at(root, "second"), 451,
                                     [](int i) { return fixtures::solidFrame(450 - i); });
             ASSERT_TRUE(QFile::link(QStringLiteral("../first"), at(root, "sets/ship")));
             t.path = at(root, tiltName);
             fixtures::writeBytes(t.path, oldSheet);
             t.calls = atTheHundredthFrameOpen(
                 [link = at(root, "sets/ship")] { switchLink(link, "../second"); });
         },
         {FrontEnd::CommandLine, FrontEnd::Batch},
         0,
         0,
         [](const QString&, const Target& t, const Snapshot&) {
             const fixtures::Sheets first = fixtures::expectedSheets(
                 qRgb(0, 0, 0), [](int i) { return fixtures::solidFrame(i); });
             EXPECT_EQ(fixtures::difference(pixelsOf(t.path), first.tilt), "");
         }},
        // The folder of an output, judged no frame folder before the frames
        // were read, swapped for a link to the frames before the sheets are
        // written: no frame is replaced. The set's frame 450 (skipped, so
        // never read) is named as the batch names the set's tilt sheet.
        {"OutputFolderSwappedForALinkToTheFrames",
         "has become one of the frames the sheets are drawn from; neither sheet was written",
         [](const QString& root, Target& t) {
             const QString frames = at(root, "sets/ship");
             ASSERT_TRUE(QFile::rename(at(frames, fixtures::frameName(450)), at(frames, tiltName)));
             QDir().mkpath(at(root, "out"));
             t.path = at(root, "out/" + tiltName);
             fixtures::writeBytes(t.path, oldSheet);
             t.calls = atTheHundredthFrameOpen(
                 [out = at(root, "out"), frames] { swapFolderForALink(out, frames); });
         },
         // A batch holds OUTDIR from its start: its sheets go to the folder
         // it began with (batch_output_folder_test).
         commandLineOnly, 3, 0, framesAndOldOutputsAsBefore},
        // The same for FLAT and TILT: two folders made one by a link.
        {"OutputFoldersMadeOneWhileTheFramesAreRead", "has become the same file as",
         [](const QString& root, Target& t) {
             for (const char* folder : {"one", "out"}) QDir().mkpath(at(root, folder));
             t.flat = at(root, "one/" + tiltName);
             t.path = at(root, "out/" + tiltName);
             fixtures::writeBytes(t.flat, oldSheet);
             t.calls = atTheHundredthFrameOpen(
                 [out = at(root, "out"), one = at(root, "one")] { swapFolderForALink(out, one); });
         },
         commandLineOnly, 3, 0,
         [](const QString& root, const Target& t, const Snapshot& before) {
             framesAndOldOutputsAsBefore(root, t, before);
             const Snapshot after = hardening::snapshot(root);
             EXPECT_EQ(hardening::differences(under(before, "one"), under(after, "one")), "");
         }},
        // A stopping signal while the frames are read, on a file system slow
        // enough that the rest of them would take seconds: no frame or
        // anything else is opened after it, nothing is written.
        {"SignalWhileTheFramesAreRead",
         "",
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, atTheHundredthFrameOpen([] {
                                   if (runnerGroup != 0) kill(-runnerGroup, SIGTERM);
                               }));
             t.scratch = std::make_unique<QTemporaryDir>();
             opensAfterTheHundredthFrame() = QFile::encodeName(t.scratch->filePath("opens"));
         },
         {FrontEnd::CommandLine, FrontEnd::Batch},
         0,
         SIGTERM,
         [](const QString& root, const Target& t, const Snapshot& before) {
             EXPECT_EQ(hardening::differences(before, hardening::snapshot(root)), "");
             EXPECT_EQ(fixtures::readBytes(t.scratch->filePath("opens")), "")
                 << "opened after the signal";
         }},
    };
    return table;
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFaultTest, ::testing::ValuesIn(params(rows())),
                         [](const auto& p) { return hardening::caseName(p.param); });

}  // namespace
