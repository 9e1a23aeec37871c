// SPDX-License-Identifier: MIT
// The shared pieces of the save-fault tables and their one test.
#include "save_faults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/pair_commit.h"
#include "platform/shown_name.h"
#include "support/file_faults.h"
#include "support/frame_fixtures.h"
#include "window_rig.h"

namespace save_faults {

QByteArray& faultFolder() {
    static QByteArray folder;
    return folder;
}
pid_t runnerGroup = 0;

bool inFaultFolder(int fd) {
    char target[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = readlink(self.constData(), target, sizeof target);
    if (n <= 0) return false;
    const QByteArray path(target, qsizetype(n));
    return path.left(path.lastIndexOf('/')) == faultFolder();
}

template <bool exchange>
FileCalls secondRenameRefused() {
    FileCalls calls = FileCalls::system;
    calls.renameat = [](int from, const char* old, int to, const char* name) {
        if (QByteArray(name).endsWith("tilt.bmp")) {
            errno = EPERM;
            return -1;
        }
        return FileCalls::system.renameat(from, old, to, name);
    };
    if (!exchange) {
        calls.renameat2 = [](int, const char*, int, const char*, unsigned) {
            errno = EINVAL;
            return -1;
        };
    }
    return calls;
}
template FileCalls secondRenameRefused<true>();
template FileCalls secondRenameRefused<false>();

InodeFlag::InodeFlag(const QString& path, int flag)
    : fd_(open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK)) {
    int flags = 0;
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    before_ = flags;
    flags |= flag;
    if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    set_ = true;
}
InodeFlag::~InodeFlag() {
    if (set_) ioctl(fd_, FS_IOC_SETFLAGS, &before_);
    if (fd_ >= 0) close(fd_);
}

HeldLock::HeldLock(const QString& folder)
    : fd_(open(QFile::encodeName(at(folder, QLatin1String(PairCommit::lockName))).constData(),
               O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(flock(fd_, LOCK_EX), 0) << std::strerror(errno);
}
HeldLock::~HeldLock() { close(fd_); }

Target::~Target() {
    if (heldFd >= 0) close(heldFd);
}

Snapshot under(const Snapshot& all, const QByteArray& folder) {
    Snapshot part;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key().startsWith(folder + '/')) part.insert(it.key(), it.value());
    }
    return part;
}

void oldSheetWithFault(const QString& root, Target& t, const FileCalls& calls) {
    t.path = at(root, tiltName);
    fixtures::writeBytes(t.path, oldSheet);
    t.calls = calls;
}

void SaveFaultTest::SetUp() {
    ASSERT_TRUE(root.isValid());
    sets = at(root.path(), QStringLiteral("sets"));
    frames = at(sets, setName);
    fixtures::writeFrameSet(frames);
    good = at(root.path(), QStringLiteral("good"));
    ASSERT_TRUE(QDir().mkpath(good));
    fixtures::writeBytes(at(good, QStringLiteral("flat.bmp")), oldSheet);
    GetParam().row->make(root.path(), target);
    ASSERT_FALSE(HasFatalFailure());
    if (!target.skip.isEmpty()) GTEST_SKIP() << target.skip.toStdString();
    if (target.rawPath.isEmpty()) target.rawPath = QFile::encodeName(target.path);
    faultFolder() = QFile::encodeName(QFileInfo(target.path).absoluteDir().canonicalPath());
}

QString SaveFaultTest::reasonFor() const {
    return ShownName::ofBytes(target.rawPath) + QStringLiteral(": ");
}

// The command line or the batch, as main() runs it, under the row's fault.
runs::Run SaveFaultTest::runCommand(const QList<QByteArray>& args) const {
    const rlim_t limit = target.fileSizeLimit;
    const uid_t runAs = target.runAs;
    const FileCalls::Replacement faults(target.calls);
    return runs::runInChild(QList<QByteArray>{"tessarine-assemble"} + args, [limit, runAs] {
        runnerGroup = getpid();
        if (runAs != 0) {
            const gid_t groups[] = {sharedGroup};
            if (setgroups(1, groups) != 0 || setgid(sharedGroup) != 0 || setuid(runAs) != 0) {
                _exit(125);
            }
        }
        if (limit == RLIM_INFINITY) return;
        // SIGXFSZ at its default, as a shell leaves it: the program copes itself.
        const rlimit r{limit, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &r);
    });
}

// Checks how a command line or batch run ended.
void SaveFaultTest::expectEnded(const runs::Run& run) const {
    ASSERT_FALSE(run.timedOut);
    const SaveRow& row = *GetParam().row;
    if (row.signal != 0) {
        EXPECT_TRUE(run.crashed && run.signal == row.signal)
            << "exit " << run.exitCode << ", signal " << run.signal << "\n"
            << run.err.toStdString();
        return;
    }
    ASSERT_FALSE(run.crashed) << "signal " << run.signal << "\n" << run.err.toStdString();
    EXPECT_EQ(run.exitCode, row.status) << run.err.toStdString();
    if (!target.notice.isEmpty()) {
        // A batch's notice goes through its report, naming the set it is for.
        const QString set =
            GetParam().frontEnd == FrontEnd::Batch ? QStringLiteral("ship: ") : QString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("tessarine-assemble: ") + set + target.notice +
                                     QLatin1Char('\n')))
            << run.err.toStdString();
    }
}

// The last line of a failed run's errors: the row's whole message where it
// has one, else a line that begins with start and gives the row's reason.
void SaveFaultTest::expectFailureLine(const runs::Run& run, const QString& start) const {
    const QString last = run.err.trimmed().section(QLatin1Char('\n'), -1);
    if (!target.message.isEmpty()) {
        EXPECT_EQ(last, QStringLiteral("tessarine-assemble: ") + target.message);
        return;
    }
    EXPECT_TRUE(last.startsWith(QStringLiteral("tessarine-assemble: ") + start) &&
                last.contains(GetParam().row->reason.text()))
        << run.err.toStdString();
}

// Every file under root as it was, or what the row says must hold.
void SaveFaultTest::expectAfterwards(const Snapshot& before) const {
    const SaveRow& row = *GetParam().row;
    if (row.verify) {
        row.verify(root.path(), target, before);
        return;
    }
    EXPECT_EQ(hardening::differences(before, hardening::snapshot(root.path())), "");
}

std::vector<Param> params(const std::vector<SaveRow>& rows) {
    std::vector<Param> all;
    for (const FrontEnd frontEnd : everyFrontEnd) {
        for (const SaveRow& row : rows) {
            const auto& ends = row.frontEnds;
            if (std::find(ends.begin(), ends.end(), frontEnd) != ends.end()) {
                all.push_back({&row, frontEnd});
            }
        }
    }
    return all;
}

TEST_P(SaveFaultTest, FailsClearlyAndLeavesEveryFileAsItWas) {
    const SaveRow& row = *GetParam().row;
    const QString flat = target.flat.isEmpty() ? at(good, QStringLiteral("flat.bmp")) : target.flat;
    const auto before = hardening::snapshot(root.path());

    if (GetParam().frontEnd == FrontEnd::CommandLine) {
        // The pair is written whole or not at all: the flat sheet, though it
        // could be written, is not put in place either.
        const QString folder = target.frames.isEmpty() ? frames : target.frames;
        const runs::Run run =
            runCommand({QFile::encodeName(folder), QFile::encodeName(flat), target.rawPath});
        expectEnded(run);
        if (row.signal == 0 && row.status != 0) expectFailureLine(run, reasonFor());
        expectAfterwards(before);
        return;
    }

    if (GetParam().frontEnd == FrontEnd::Batch) {
        // The target is the set's tilt sheet; its flat sheet goes beside it.
        const QString outDir = QFileInfo(target.path).absolutePath();
        ASSERT_EQ(QFileInfo(target.path).fileName(), tiltName);
        const runs::Run run =
            runCommand({"--batch", QFile::encodeName(sets), QFile::encodeName(outDir)});
        expectEnded(run);
        if (row.signal == 0 && row.status != 0) {
            // Whichever of the pair failed first is named, in the set's folder.
            expectFailureLine(
                run, setName + QStringLiteral(": ") + ShownName::of(outDir) + QLatin1Char('/'));
            EXPECT_EQ(run.out, target.summary);
        } else if (row.signal == 0) {
            EXPECT_EQ(run.out, QStringLiteral("1 set: 1 assembled, 0 failed\n"));
        }
        if (target.written.isEmpty()) {
            expectAfterwards(before);
            return;
        }
        // The sets that could be assembled are, beside any that failed.
        auto after = hardening::snapshot(root.path());
        auto unwritten = before;
        for (const QByteArray& sheet : target.written) {
            EXPECT_TRUE(after.take(sheet).startsWith("file:BM")) << sheet.toStdString();
            unwritten.remove(sheet);
        }
        EXPECT_EQ(hardening::differences(unwritten, after), "");
        return;
    }

    hardening::WindowRig rig;
    rig.controls().openFolder(frames);
    rig.click(rig.controls().cmdDraw);
    ASSERT_EQ(rig.controls().statusText(), "Draw Success!");
    // The Flat-File is the faulty target, so the Tilt-File dialog is never
    // shown; only where the limit lets the flat sheet through is it the tilt's.
    const bool tiltFails = target.fileSizeLimit != RLIM_INFINITY;
    int dialogs = 0;
    QString err;
    {
        const fixtures::FileSizeLimit limit(target.fileSizeLimit);
        const FileCalls::Replacement faults(target.calls);
        err = rig.save(tiltFails ? QStringList{flat, target.path} : QStringList{target.path},
                       &dialogs);
    }
    EXPECT_EQ(dialogs, tiltFails ? 2 : 1);
    EXPECT_EQ(rig.messages(), QStringList{"Files not Saved."});
    EXPECT_EQ(rig.controls().statusText(), "File Save aborted.");
    EXPECT_EQ(rig.controls().statusColour(), app_fixtures::red);
    EXPECT_TRUE(rig.controls().cmdSave->isEnabled());
    EXPECT_TRUE(err.contains(QStringLiteral("Save failed: ") + reasonFor()) &&
                err.contains(row.reason.text()))
        << err.toStdString();

    auto after = hardening::snapshot(root.path());
    if (tiltFails) {
        // A Flat-File written before the failure stays, holding the flat sheet.
        const QByteArray written = after.take("good/flat.bmp");
        EXPECT_TRUE(written.startsWith("file:BM")) << written.left(40).toStdString();
        after.insert("good/flat.bmp", before.value("good/flat.bmp"));
    }
    EXPECT_EQ(hardening::differences(before, after), "");
}

}  // namespace save_faults
