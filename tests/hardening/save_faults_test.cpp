// SPDX-License-Identifier: MIT
// Faults while saving, each through tessarine-assemble, its --batch form and the
// window's Save, as they apply: a clear failure naming the file (or the process
// ended by the signal that came), whatever was at the paths byte for byte as
// before, and no temporary file left behind. The command line and the batch
// run as main() runs them, in a forked child, so that faults injected through
// FileCalls reach them and their batch workers. CI runs as root, so every
// fault here holds for root too: none relies on file permissions, and the rows
// about other users' files run their command as another user (they need
// root, and skip without it), as the rows that mount or set inode flags do.
//
// Then what others may do to the folders while a run reads its frames: the
// frame folder switched to another set, an output folder swapped for a link
// to the frames, a signal; each at the hundredth frame's open, through
// FileCalls.
//
// Then the races that no single run shows, a bounded number of rounds each on
// the real program: every pair of sheets on disk is whole and from one run.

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
#include "hardening_support.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/shown_name.h"
#include "support/expected_sheets.h"
#include "support/file_faults.h"
#include "support/frame_fixtures.h"
#include "support/other_user.h"
#include "support/program_runs.h"
#include "support/temporary_folder.h"
#include "window_rig.h"

namespace {

using hardening::FrontEnd;

const QByteArray oldSheet("the sheet saved before, which must stay as it is");
// The batch names a set's sheets after it: set "ship" is written to
// OUTDIR/ship-flat.bmp and OUTDIR/ship-tilt.bmp.
const QString setName = QStringLiteral("ship");
const QString tiltName = QStringLiteral("ship-tilt.bmp");

QString at(const QString& root, const QString& name) { return root + QLatin1Char('/') + name; }

// The folder whose new files the injected faults hit, and the process group
// a fault may signal; both are set before a run, and the group only in the
// child that runs the command line.
QByteArray& faultFolder() {
    static QByteArray folder;
    return folder;
}
pid_t runnerGroup = 0;

// Whether fd is a file in the fault folder: named there, or unnamed there
// until it is linked (the system shows it as "folder/#inode (deleted)").
bool inFaultFolder(int fd) {
    char target[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = readlink(self.constData(), target, sizeof target);
    if (n <= 0) return false;
    const QByteArray path(target, qsizetype(n));
    return path.left(path.lastIndexOf('/')) == faultFolder();
}

using fixtures::failWithEio;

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

// The rename onto the tilt sheet refused once the flat sheet's is done, as a
// rule no check sees beforehand would refuse it; where exchange is false, the
// file system cannot swap two files either.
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

// An inode flag (FS_APPEND_FL, FS_IMMUTABLE_FL) set on a file or folder for
// as long as it lives; setting it needs root and a file system that keeps it.
class InodeFlag {
public:
    InodeFlag(const QString& path, int flag)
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
    ~InodeFlag() {
        if (set_) ioctl(fd_, FS_IOC_SETFLAGS, &before_);
        if (fd_ >= 0) close(fd_);
    }
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;

    QString error() const { return error_; }

private:
    int fd_;
    int before_ = 0;
    bool set_ = false;
    QString error_;
};

// Another user's account for a run: nobody, in the group users.
constexpr uid_t otherUser = 65534;
constexpr gid_t sharedGroup = 100;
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

// The exclusive lock on a folder's lock file, held by this process (a rival
// run of the same user) while it lives; the file stays, as the holder's.
class HeldLock {
public:
    explicit HeldLock(const QString& folder)
        : fd_(open(QFile::encodeName(at(folder, QLatin1String(PairCommit::lockName))).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(flock(fd_, LOCK_EX), 0) << std::strerror(errno);
    }
    ~HeldLock() { close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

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

// Where a row's save fails, made under root; root/sets/ship holds the frames.
struct Target {
    QString path;
    QByteArray rawPath;  // the path's bytes, where they are no decodable name
    QString flat;        // the command line's FLAT, where good/flat.bmp will not do
    QString message;     // the command line's whole message, where it names no target
    QString frames;      // the command line's FOLDER, where sets/ship will not do
    // The batch's summary where more sets than the failing one run, and the
    // entries their sheets are written to.
    QString summary = QStringLiteral("1 set: 0 assembled, 1 failed\n");
    QList<QByteArray> written;
    std::unique_ptr<hardening::TmpfsMount> mount;
    std::unique_ptr<hardening::BindMount> bind;
    std::unique_ptr<hardening::FatMount> fat;
    std::unique_ptr<HeldLock> lock;
    std::unique_ptr<InodeFlag> flag;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    uid_t runAs = 0;  // another user runs the command line (as nobody, in group users)
    QString notice;   // a line the command line says before its failure
    FileCalls calls = FileCalls::system;
    QString skip;                            // why this machine cannot make the fault
    int heldFd = -1;                         // a file the row keeps open while it runs
    std::unique_ptr<QTemporaryDir> scratch;  // outside root, for what a row records

    ~Target() {
        if (heldFd >= 0) close(heldFd);
    }
};

const std::vector<FrontEnd> everyFrontEnd = {FrontEnd::CommandLine, FrontEnd::Batch,
                                             FrontEnd::Window};
// The batch names its targets itself, and the window asks the user to
// confirm what the command line refuses.
const std::vector<FrontEnd> namedTargets = {FrontEnd::CommandLine, FrontEnd::Window};
const std::vector<FrontEnd> commandLineOnly = {FrontEnd::CommandLine};

using Snapshot = QMap<QByteArray, QByteArray>;

// The reason an error gives after the target's name: the program's own words,
// or the system's for an errno value. Those are looked up when the test runs,
// in the language it runs in, as the program looks them up.
class Reason {
public:
    Reason(const char* words) : words_(QString::fromUtf8(words)) {}
    Reason(int error) : error_(error) {}
    // The program's words around the system's.
    Reason(const char* before, int error, const char* after)
        : words_(QString::fromUtf8(before)), error_(error), after_(QString::fromUtf8(after)) {}
    QString text() const {
        return error_ != 0 ? words_ + PlatformError::systemReason(error_) + after_ : words_;
    }

private:
    QString words_;
    int error_ = 0;
    QString after_;
};

struct SaveRow {
    const char* name;
    Reason reason;
    std::function<void(const QString& root, Target&)> make;
    std::vector<FrontEnd> frontEnds = everyFrontEnd;
    int status = 3;  // the command line's and the batch's exit status
    int signal = 0;  // the run ends by this signal instead
    // What must hold afterwards, where the row changes root itself; by default
    // every file under root is as it was.
    std::function<void(const QString& root, const Target&, const Snapshot& before)> verify = {};
};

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

// The entries of a snapshot under folder (a path relative to root).
Snapshot under(const Snapshot& all, const QByteArray& folder) {
    Snapshot part;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key().startsWith(folder + '/')) part.insert(it.key(), it.value());
    }
    return part;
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

// A small FAT file system at root/fat, which does not tell letter case apart.
QString mountFat(const QString& root, Target& t) {
    const QString folder = at(root, "fat");
    QDir().mkpath(folder);
    t.fat = std::make_unique<hardening::FatMount>(folder, 16 * 1024 * 1024);
    if (!t.fat->ok()) t.skip = QStringLiteral("cannot mount a FAT image here: ") + t.fat->error();
    return folder;
}

// An earlier sheet at root's target, and a fault for the files written there.
void oldSheetWithFault(const QString& root, Target& t, const FileCalls& calls) {
    t.path = at(root, tiltName);
    fixtures::writeBytes(t.path, oldSheet);
    t.calls = calls;
}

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
        {"OthersWritableTiltInADropFolder",
         "cannot be replaced: it belongs to another user",
         [](const QString& root, Target& t) { othersWritableTiltInStickyFolder(root, t, false); },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
        {"OthersGroupWritableTiltInATeamFolder",
         "cannot be replaced: it belongs to another user",
         [](const QString& root, Target& t) { othersWritableTiltInStickyFolder(root, t, true); },
         {FrontEnd::CommandLine, FrontEnd::Batch}},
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
        {"KilledBeforeTheRenames", "",
         [](const QString& root, Target& t) {
             oldSheetWithFault(root, t, killedAfterTheTiltSync());
         },
         commandLineOnly, 0, SIGKILL},
        // Held as text the name would become another ("\xEF\xBF\xBD" for the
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

using Param = hardening::FrontEndCase<SaveRow>;

std::vector<Param> params() {
    std::vector<Param> all;
    for (const FrontEnd frontEnd : everyFrontEnd) {
        for (const SaveRow& row : rows()) {
            const auto& ends = row.frontEnds;
            if (std::find(ends.begin(), ends.end(), frontEnd) != ends.end()) {
                all.push_back({&row, frontEnd});
            }
        }
    }
    return all;
}

class SaveFaultTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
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

    QString reasonFor() const { return ShownName::ofBytes(target.rawPath) + QStringLiteral(": "); }

    // The command line or the batch, as main() runs it, under the row's fault.
    runs::Run runCommand(const QList<QByteArray>& args) const {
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
    void expectEnded(const runs::Run& run) const {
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
            EXPECT_TRUE(run.err.contains(QStringLiteral("tessarine-assemble: ") + set +
                                         target.notice + QLatin1Char('\n')))
                << run.err.toStdString();
        }
    }

    // The last line of a failed run's errors: the row's whole message where it
    // has one, else a line that begins with start and gives the row's reason.
    void expectFailureLine(const runs::Run& run, const QString& start) const {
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
    void expectAfterwards(const Snapshot& before) const {
        const SaveRow& row = *GetParam().row;
        if (row.verify) {
            row.verify(root.path(), target, before);
            return;
        }
        EXPECT_EQ(hardening::differences(before, hardening::snapshot(root.path())), "");
    }

    fixtures::TemporaryFolder root;
    QString sets;
    QString frames;
    QString good;
    Target target;
};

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

INSTANTIATE_TEST_SUITE_P(Rows, SaveFaultTest, ::testing::ValuesIn(params()),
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

// Races on the real program: each round a pair of sheets is being written
// while something else happens, and afterwards the pair on disk is one that a
// single run wrote whole, and no temporary file is left.
struct Pair {
    QByteArray flat;
    QByteArray tilt;
    bool operator==(const Pair&) const = default;
};

struct RaceRow {
    const char* name;
    int rounds;
    // Runs one round writing into out from the two sets; returns what the
    // runs ended with, as wait statuses.
    std::vector<int> (*round)(const QStringList& sets, const QString& out, qint64 runMicros);
};

QStringList pairArgs(const QString& set, const QString& out) {
    return {set, at(out, QStringLiteral("flat.bmp")), at(out, QStringLiteral("tilt.bmp"))};
}

// Renames as slow and uneven as on a busy network file system, up to 2 ms
// each, so that two runs' commits overlap and interleave; what the renames do
// is unchanged.
FileCalls slowRenames() {
    FileCalls calls = FileCalls::system;
    calls.renameat = [](int from, const char* old, int to, const char* name) {
        // Drawn afresh in each process: forked children share a seeded generator.
        const int micros = int(QRandomGenerator::system()->bounded(2000));
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        return FileCalls::system.renameat(from, old, to, name);
    };
    return calls;
}

const std::vector<RaceRow> races = {
    // Two runs at once, each from its own set, to the same FLAT and TILT.
    // Without the lock on the folder about one round in fifteen ends with the
    // flat sheet of one run and the tilt sheet of the other.
    {"RivalWriters", 100,
     [](const QStringList& sets, const QString& out, qint64) {
         const FileCalls::Replacement slow(slowRenames());
         const pid_t first = runs::startInChild(runs::commandLine(pairArgs(sets[0], out)));
         const pid_t second = runs::startInChild(runs::commandLine(pairArgs(sets[1], out)));
         return std::vector<int>{runs::waitFor(first), runs::waitFor(second)};
     }},
    // SIGINT or SIGTERM at a random moment of a run, its save included.
    {"SignalsAtRandomMoments", 100,
     [](const QStringList& sets, const QString& out, qint64 runMicros) {
         const pid_t run = runs::startProgram("tessarine-assemble", pairArgs(sets[0], out));
         const qint64 delay = QRandomGenerator::global()->bounded(runMicros * 5 / 4);
         std::this_thread::sleep_for(std::chrono::microseconds(delay));
         kill(run, QRandomGenerator::global()->bounded(2) ? SIGINT : SIGTERM);
         return std::vector<int>{runs::waitFor(run)};
     }},
};

void PrintTo(const RaceRow& row, std::ostream* os) { *os << row.name; }

class PairRaceTest : public ::testing::TestWithParam<RaceRow> {};

TEST_P(PairRaceTest, EveryPairOnDiskIsWholeAndFromOneRun) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList sets = {at(root.path(), "a"), at(root.path(), "b")};
    fixtures::writeFrameSet(sets[0]);
    fixtures::writeFrameSet(sets[1], 451, [](int i) { return fixtures::solidFrame(450 - i); });
    const QString out = at(root.path(), QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const auto pairOnDisk = [&] {
        auto entries = hardening::snapshot(out);
        return Pair{entries.value("flat.bmp"), entries.value("tilt.bmp")};
    };

    // Each set's own pair, written alone; the time of a run sets the range of
    // moments the signals are sent at.
    std::vector<Pair> whole;
    const auto started = std::chrono::steady_clock::now();
    for (const QString& set : sets) {
        ASSERT_EQ(runs::waitFor(runs::startProgram("tessarine-assemble", pairArgs(set, out))), 0);
        whole.push_back(pairOnDisk());
    }
    const qint64 runMicros =
        std::max<qint64>(1000, std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - started)
                                       .count() /
                                   2);

    int halfPairs = 0;
    for (int round = 0; round < GetParam().rounds; ++round) {
        const std::vector<int> statuses = GetParam().round(sets, out, runMicros);
        const Pair found = pairOnDisk();
        if (found != whole[0] && found != whole[1]) ++halfPairs;
        for (const int status : statuses) {
            // Done, or ended by the signal it was sent: never failed.
            const bool ended = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                               (WIFSIGNALED(status) &&
                                (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM));
            EXPECT_TRUE(ended) << "round " << round << ": wait status " << status;
        }
        const auto entries = hardening::snapshot(out).keys();
        ASSERT_EQ(entries, (QList<QByteArray>{"flat.bmp", "tilt.bmp"})) << "round " << round;
        // The next round starts from the other set's pair, so that a round
        // that replaces it shows.
        fixtures::writeBytes(at(out, QStringLiteral("flat.bmp")), whole[1].flat.mid(5));
        fixtures::writeBytes(at(out, QStringLiteral("tilt.bmp")), whole[1].tilt.mid(5));
    }
    EXPECT_EQ(halfPairs, 0) << "of " << GetParam().rounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Races, PairRaceTest, ::testing::ValuesIn(races),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
