// SPDX-License-Identifier: MIT
// Faults while the sheets are written and synced: a full disk, the file-size
// limit, a read-only file system, a sync or a close that fails, a signal or
// SIGKILL before the renames.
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

FileCalls syncFails() {
    FileCalls calls = FileCalls::system;
    calls.fsync = [](int fd) {
        return inFaultFolder(fd) ? failWithEio() : FileCalls::system.fsync(fd);
    };
    return calls;
}

// As NFS does: the descriptor is gone, and so is a write it held back.
FileCalls closeFails() {
    FileCalls calls = FileCalls::system;
    calls.close = [](int fd) {
        const bool fails = inFaultFolder(fd);
        const int closed = FileCalls::system.close(fd);
        return fails ? failWithEio() : closed;
    };
    return calls;
}

// Ctrl-C while the tilt sheet syncs, the second file written in the fault
// folder, when the flat sheet is whole and named already: the signal goes to
// the run's whole process group, as a terminal sends it, and the sync goes on.
FileCalls signalDuringTheTiltSync() {
    FileCalls calls = FileCalls::system;
    calls.fsync = [](int fd) {
        static int syncs = 0;
        if (runnerGroup != 0 && inFaultFolder(fd) && ++syncs == 2) kill(-runnerGroup, SIGINT);
        return FileCalls::system.fsync(fd);
    };
    return calls;
}

// SIGKILL once the tilt sheet is synced, before anything is named: nothing
// of the save may be left in any folder.
FileCalls killedAfterTheTiltSync() {
    FileCalls calls = FileCalls::system;
    calls.fsync = [](int fd) {
        const int result = FileCalls::system.fsync(fd);
        if (runnerGroup != 0 && inFaultFolder(fd)) kill(getpid(), SIGKILL);
        return result;
    };
    return calls;
}

// A small tmpfs at root/name holding an earlier sheet at the target.
void mountWithOldSheet(const QString& root, Target& t, const QString& name, qint64 bytes) {
    const QString folder = at(root, name);
    QDir().mkpath(folder);
    t.mount = std::make_unique<hardening::TmpfsMount>(folder, bytes);
    if (!t.mount->ok()) {
        t.skip = QStringLiteral("cannot mount a tmpfs here: ") + t.mount->error();
        return;
    }
    t.path = at(folder, tiltName);
    fixtures::writeBytes(t.path, oldSheet);
}

const std::vector<SaveRow>& rows() {
    static const std::vector<SaveRow> table = {
        {"FullDisk", ENOSPC,
         [](const QString& root, Target& t) { mountWithOldSheet(root, t, "full", 64 * 1024); }},
        {"FileSizeLimit", EFBIG,
         [](const QString& root, Target& t) {
             // The flat sheet fits under the limit, the tilt sheet does not.
             t.path = at(root, tiltName);
             fixtures::writeBytes(t.path, oldSheet);
             t.fileSizeLimit = 1024 * 1024;
         }},
        // Where files cannot be made without a name, a save's temporary
        // files have names from the start, and the limit must not leave them.
        {"FileSizeLimitWithoutUnnamedFiles", EFBIG,
         [](const QString& root, Target& t) {
             t.path = at(root, tiltName);
             fixtures::writeBytes(t.path, oldSheet);
             t.fileSizeLimit = 1024 * 1024;
             t.calls = fixtures::withoutUnnamedFiles();
         }},
        {"ReadOnlyFileSystem", EROFS,
         [](const QString& root, Target& t) {
             mountWithOldSheet(root, t, "read-only", 1024 * 1024);
             if (t.skip.isEmpty() && !t.mount->remountReadOnly()) {
                 t.skip = QStringLiteral("cannot remount read-only: ") + t.mount->error();
             }
         }},
        // system says so only at the sync, or only at the close.
        {"SyncFails", EIO,
         [](const QString& root, Target& t) { oldSheetWithFault(root, t, syncFails()); }},
        {"CloseFails", EIO,
         [](const QString& root, Target& t) { oldSheetWithFault(root, t, closeFails()); }},
        {"SignalBeforeTheRenames",
         "",
         [](const QString& root, Target& t) {
             // Both sheets in one folder, as the batch writes them.
             oldSheetWithFault(root, t, signalDuringTheTiltSync());
             t.flat = at(root, setName + QStringLiteral("-flat.bmp"));
             fixtures::writeBytes(t.flat, oldSheet);
         },
         {FrontEnd::CommandLine, FrontEnd::Batch},
         0,
         SIGINT},
        {"KilledBeforeTheRenames", "",
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, killedAfterTheTiltSync());
         },
         commandLineOnly, 0, SIGKILL},
        // Held as text the name would become another ("\xEF\xBF\xBD" for the
    };
    return table;
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFaultTest, ::testing::ValuesIn(params(rows())),
                         [](const auto& p) { return hardening::caseName(p.param); });

}  // namespace
