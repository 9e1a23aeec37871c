// SPDX-License-Identifier: MIT
// File systems that do not tell letter case apart (FAT): two names one file,
// an existing target or a frame in another case, sets that differ in case,
// renames where nothing can be swapped or linked, sheets replaced.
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

// A small FAT file system at root/fat, which does not tell letter case apart.
QString mountFat(const QString& root, Target& t) {
    const QString folder = at(root, "fat");
    QDir().mkpath(folder);
    t.fat = std::make_unique<hardening::FatMount>(folder, 16 * 1024 * 1024);
    if (!t.fat->ok()) t.skip = QStringLiteral("cannot mount a FAT image here: ") + t.fat->error();
    return folder;
}

const std::vector<SaveRow>& rows() {
    static const std::vector<SaveRow> table = {
        // pair would leave only the tilt sheet, the flat sheet lost, though
        // neither name was there to compare before.
        {"TargetsThatDifferInCaseOnFat", "names the same file as",
         [](const QString& root, Target& t) {
             const QString fat = mountFat(root, t);
             t.flat = at(fat, "ship.bmp");
             t.path = at(fat, "SHIP.BMP");
         },
         commandLineOnly, 2},
        {"ExistingTargetInOtherCaseOnFat", "",
         [](const QString& root, Target& t) {
             const QString fat = mountFat(root, t);
             if (!t.skip.isEmpty()) return;
             t.flat = at(fat, "ship.bmp");
             t.path = at(fat, "SHIP.BMP");
             fixtures::writeBytes(t.flat, oldSheet);
             t.message =
                 QStringLiteral("FLAT and TILT name the same file: ") + ShownName::of(t.flat);
         },
         commandLineOnly, 2},
        {"OutputIsAFrameInOtherCaseOnFat", "",
         [](const QString& root, Target& t) {
             const QString fat = mountFat(root, t);
             if (!t.skip.isEmpty()) return;
             // Refused before the count is judged: a few frames show it.
             t.frames = at(fat, "ship");
             fixtures::writeFrameSet(t.frames, 3);
             const QString frame = QDir(t.frames).entryList({"*.bmp"}, QDir::Files).value(1);
             ASSERT_FALSE(frame.isEmpty());
             t.path = at(t.frames, frame.toUpper());
             t.message = QStringLiteral("TILT is one of FOLDER's frames: ") + ShownName::of(t.path);
         },
         commandLineOnly, 2},
        // Sets "Ship" and "ship" write one pair of files there: the later set
        // fails, naming the earlier, whose sheets stay.
        {"SetsThatDifferInCaseOnFat",
         "is the same file as Ship-flat.bmp, set Ship's",
         [](const QString& root, Target& t) {
             const QString fat = mountFat(root, t);
             if (!t.skip.isEmpty()) return;
             fixtures::writeFrameSet(at(root, "sets/Ship"));
             t.path = at(fat, tiltName);
             t.summary = QStringLiteral("2 sets: 1 assembled, 1 failed\n");
             t.written = {"fat/Ship-flat.bmp", "fat/Ship-tilt.bmp"};
         },
         {FrontEnd::Batch}},
        // FAT neither swaps nor links files: the old flat sheet is renamed
        // aside, and back when the tilt sheet's rename fails.
        {"SecondRenameFailsOnFat",
         {"cannot be replaced: ", EPERM, "; nothing was replaced"},
         [](const QString& root, Target& t) {
             const QString fat = mountFat(root, t);
             if (!t.skip.isEmpty()) return;
             oldSheetWithFault(fat, t, secondRenameRefused<true>());
             t.flat = at(fat, setName + QStringLiteral("-flat.bmp"));
             fixtures::writeBytes(t.flat, oldSheet);
         },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        // FAT keeps no owners and no permissions: a sheet saved over an
        // earlier one is still replaced.
        {"SheetsReplacedOnFat",
         "",
         [](const QString& root, Target& t) {
             const QString fat = mountFat(root, t);
             if (!t.skip.isEmpty()) return;
             t.path = at(fat, tiltName);
             fixtures::writeBytes(t.path, oldSheet);
             fixtures::writeBytes(at(fat, setName + QStringLiteral("-flat.bmp")), oldSheet);
             t.written = {"fat/ship-flat.bmp", "fat/ship-tilt.bmp"};
         },
         {FrontEnd::Batch},
         0},
    };
    return table;
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFaultTest, ::testing::ValuesIn(params(rows())),
                         [](const auto& p) { return hardening::caseName(p.param); });

}  // namespace
