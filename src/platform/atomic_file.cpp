// SPDX-License-Identifier: MIT
#include "platform/atomic_file.h"

#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/directory_entry.h"
#include "platform/file_calls.h"
#include "platform/file_metadata.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/target_folder.h"

namespace {

// A temporary name: a dot, the target's name, the tag and six letters or digits.
constexpr char tag[] = ".tessarine-";
constexpr qsizetype randomLength = 6;
constexpr qsizetype addedLength = 1 + qsizetype(sizeof tag - 1) + randomLength;
constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Names tried before giving up, should every one be taken.
constexpr int nameAttempts = 100;

const FileCalls& calls() { return FileCalls::current(); }

QByteArray temporaryName(const QByteArray& name) {
    QByteArray temporary = '.' + name + tag;
    for (qsizetype i = 0; i < randomLength; ++i) {
        temporary += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    }
    return temporary;
}

bool isTemporaryNameOf(const QByteArray& entry, const QByteArray& name) {
    if (entry.size() != name.size() + addedLength || !entry.startsWith('.' + name + tag)) {
        return false;
    }
    for (qsizetype i = entry.size() - randomLength; i < entry.size(); ++i) {
        if (!std::strchr(letters, entry[i])) return false;
    }
    return true;
}

// File systems that do not offer flock say so in these ways.
bool lockRefused(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == ENOLCK || error == EINVAL ||
           error == EBADF;
}

// A file opened without a name is named later through its descriptor's entry
// in /proc; without /proc it gets a name from the start.
bool canNameUnnamedFiles() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}

// The inode flags (FS_IOC_GETFLAGS) of an open file; none where the file
// system keeps none.
int inodeFlags(int fd) {
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

QString flagReason(int flags) {
    if (flags & FS_IMMUTABLE_FL) return QStringLiteral("is marked immutable");
    if (flags & FS_APPEND_FL) return QStringLiteral("is marked append-only");
    return {};
}

// Whether this process may remove others' files from a sticky folder (CAP_FOWNER).
bool mayOverrideOwners() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// Why the rename the save ends with would be refused although the file may be
// written, or nothing: the folder's or the file's flags, the sticky bit.
QString whyNotReplaceable(int folder, const QByteArray& name, const struct stat* file) {
    const QString folderFlags = flagReason(inodeFlags(folder));
    if (!folderFlags.isEmpty()) return QStringLiteral("its folder ") + folderFlags;
    struct stat folderStat{};
    if (!file || fstat(folder, &folderStat) != 0) return {};
    // A file that cannot be opened to read its flags keeps them to itself;
    // the rename tells then.
    const int fd = ::openat(folder, name.constData(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        const QString fileFlags = flagReason(inodeFlags(fd));
        // Opened only to read: its close has nothing to lose.
        ::close(fd);
        if (!fileFlags.isEmpty()) return QStringLiteral("it ") + fileFlags;
    }
    const uid_t self = geteuid();
    if ((folderStat.st_mode & S_ISVTX) && file->st_uid != self && folderStat.st_uid != self &&
        !mayOverrideOwners()) {
        return QStringLiteral(
            "it belongs to another user, and in its folder (sticky) only the file's or the "
            "folder's owner may replace it");
    }
    return {};
}

}  // namespace

AtomicFile::AtomicFile(const QString& path) : path_(path) {
    try {
        TargetFolder target(path);
        name_ = target.name();
        folderName_ = target.folderPath();
        folder_ = target.release();
        struct stat st{};
        if (fstat(folder_, &st) != 0) throw PlatformError(path, PlatformError::systemReason(errno));
        folderDevice_ = st.st_dev;
        folderInode_ = st.st_ino;

        if (name_.isEmpty() || name_ == "." || name_ == "..") {
            throw PlatformError(path, QStringLiteral("is a folder"));
        }
        bool exists = false;
        if (fstatat(folder_, name_.constData(), &st, 0) == 0) {
            if (S_ISDIR(st.st_mode)) throw PlatformError(path, QStringLiteral("is a folder"));
            // A rename would replace a device node or a FIFO itself.
            if (!S_ISREG(st.st_mode)) {
                throw PlatformError(path, QStringLiteral("is not a regular file"));
            }
            // Replacing a file goes by the folder's permissions, not the file's;
            // a file its owner made read-only is still not replaced.
            if (faccessat(folder_, name_.constData(), W_OK, 0) != 0) {
                throw PlatformError(path, QStringLiteral("cannot be replaced: ") +
                                              PlatformError::systemReason(errno));
            }
            exists = true;
        } else if (errno != ENOENT) {
            throw PlatformError(path, PlatformError::systemReason(errno));
        }
        // Rules the write check does not see, which would refuse the rename
        // only once everything else is done (for a pair, after the other's).
        const QString refused = whyNotReplaceable(folder_, name_, exists ? &st : nullptr);
        if (!refused.isEmpty()) {
            throw PlatformError(path, QStringLiteral("cannot be replaced: ") + refused);
        }

        // Refused now rather than when the temporary name is made, which for a
        // pair could come after the other file was written.
        const long nameMax = fpathconf(folder_, _PC_NAME_MAX);
        if (nameMax > 0 && name_.size() + addedLength > nameMax) {
            throw PlatformError(path,
                                QStringLiteral("File name too long: %1 bytes, where %2 can be "
                                               "written")
                                    .arg(name_.size())
                                    .arg(nameMax - addedLength));
        }

        // A replacement keeps the old file's permissions and more
        // (FileMetadata); until it has them, no one else may read it.
        const mode_t mode = exists ? 0600 : 0666;
        if (canNameUnnamedFiles()) {
            fd_ = calls().openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            unnamed_ = fd_ >= 0;
            if (fd_ < 0 && errno != EOPNOTSUPP && errno != ENOTSUP && errno != EISDIR &&
                errno != EINVAL) {
                throw PlatformError(path, PlatformError::systemReason(errno));
            }
        }
        if (fd_ < 0) openNamedFile(mode);
        holdNewFile();
        if (exists) {
            try {
                FileMetadata::carryOver(folder_, name_, st, fd_);
            } catch (const PlatformError& e) {
                fail(e.reason());
            }
        }
    } catch (...) {
        discard();
        // Opened only to read: its close has nothing to lose.
        if (folder_ >= 0) ::close(folder_);
        throw;
    }
}

AtomicFile::~AtomicFile() {
    // Not committed: the new file goes and the target stays. Whatever cannot
    // be undone here has no one left to be told; the failure that brought us
    // here is being reported already.
    // Once committed, only the lock is left to let go of.
    discard();
    // Opened only to read: its close has nothing to lose.
    if (folder_ >= 0) ::close(folder_);
}

void AtomicFile::openNamedFile(mode_t mode) {
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QByteArray candidate = temporaryName(name_);
        fd_ = calls().openat(folder_, candidate.constData(),
                             O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            temporary_ = candidate;
            return;
        }
        if (errno != EEXIST) throw PlatformError(path_, PlatformError::systemReason(errno));
    }
    throw PlatformError(path_, QStringLiteral("no temporary name beside it is free"));
}

void AtomicFile::holdNewFile() {
    // A new file of our own: no one else can hold its lock yet.
    if (calls().flock(fd_, LOCK_EX | LOCK_NB) != 0 && !lockRefused(errno)) {
        fail(PlatformError::systemReason(errno));
    }
    // A second descriptor keeps the lock, and an unnamed file, after the
    // writer's close, which must come before the rename to report what the
    // file system held back.
    held_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (held_ < 0) fail(PlatformError::systemReason(errno));
}

void AtomicFile::giveTemporaryName() {
    if (!unnamed_ || !temporary_.isEmpty()) return;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(held_);
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QByteArray candidate = temporaryName(name_);
        if (calls().linkat(AT_FDCWD, self.constData(), folder_, candidate.constData(),
                           AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = candidate;
            return;
        }
        if (errno != EEXIST) fail(PlatformError::systemReason(errno));
    }
    fail(QStringLiteral("no temporary name beside it is free"));
}

EntryIdentity AtomicFile::target() const { return EntryIdentity(folder_, name_, path_); }

void AtomicFile::write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = calls().write(fd_, data, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(PlatformError::systemReason(errno));
        // Writing nothing at all gives no reason; none is made up.
        if (n == 0) {
            fail(QStringLiteral("only %1 of %2 bytes written")
                     .arg(bytes.size() - left)
                     .arg(bytes.size()));
        }
        data += n;
        left -= n;
    }
}

void AtomicFile::prepare() {
    if (step_ != Step::Writing) return;
    // All of the file's metadata, not only what its data needs: its mode too.
    if (calls().fsync(fd_) != 0) fail(PlatformError::systemReason(errno));
    // Some file systems (NFS) report a failed write only when the file closes.
    const int closed = calls().close(fd_);
    fd_ = -1;
    if (closed != 0) fail(PlatformError::systemReason(errno));
    step_ = Step::Prepared;
}

void AtomicFile::startWriteback() {
    if (step_ != Step::Writing) return;
    // Where the file system cannot start it, the sync in prepare() writes the data.
    if (calls().startWriteback(fd_) != 0 && errno != EINVAL && errno != ESPIPE && errno != ENOSYS &&
        errno != EOPNOTSUPP) {
        fail(PlatformError::systemReason(errno));
    }
}

void AtomicFile::commit() {
    prepare();
    giveTemporaryName();
    if (const int error = renameOntoTarget()) fail(PlatformError::systemReason(error));
    syncFolder();
}

void AtomicFile::save(const QString& path, const QByteArray& bytes) {
    AtomicFile file(path);
    file.write(bytes);
    file.commit();
}

int AtomicFile::renameOntoTarget() noexcept {
    if (calls().renameat(folder_, temporary_.constData(), folder_, name_.constData()) != 0) {
        return errno;
    }
    temporary_.clear();
    step_ = Step::Committed;
    return 0;
}

int AtomicFile::renameKeepingTarget() noexcept {
    const char* to = name_.constData();
    // Swapped, the old file takes the new one's temporary name.
    if (calls().renameat2(folder_, temporary_.constData(), folder_, to, RENAME_EXCHANGE) == 0) {
        kept_ = std::exchange(temporary_, QByteArray());
        step_ = Step::Committed;
        return 0;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // No exchange here: the old file gets a second name first. Where it
        // cannot (another user's file and protected hard links), the rename
        // goes on as a plain one.
        for (int attempt = 0; attempt < nameAttempts; ++attempt) {
            const QByteArray candidate = temporaryName(name_);
            if (calls().linkat(folder_, to, folder_, candidate.constData(), 0) == 0) {
                kept_ = candidate;
                break;
            }
            error = errno;
            if (error != EEXIST) break;
        }
    } else if (error != ENOENT) {
        return error;
    }
    created_ = kept_.isEmpty() && error == ENOENT;
    if (const int failed = renameOntoTarget()) {
        dropKept();
        created_ = false;
        return failed;
    }
    return 0;
}

QString AtomicFile::restoreTarget() noexcept {
    if (!kept_.isEmpty()) {
        if (calls().renameat(folder_, kept_.constData(), folder_, name_.constData()) == 0) {
            kept_.clear();
            return {};
        }
        return QStringLiteral("; %1 is in place already, its old file is kept as %2: %3")
            .arg(ShownName::of(path_), ShownName::ofBytes(folderName_ + '/' + kept_),
                 PlatformError::systemReason(errno));
    }
    if (created_) {
        created_ = false;
        if (calls().unlinkat(folder_, name_.constData(), 0) != 0 && errno != ENOENT) {
            return QStringLiteral("; %1 is in place already and could not be removed: %2")
                .arg(ShownName::of(path_), PlatformError::systemReason(errno));
        }
        return {};
    }
    return QStringLiteral("; %1 is in place already").arg(ShownName::of(path_));
}

QString AtomicFile::dropKept() noexcept {
    if (kept_.isEmpty()) return {};
    const QByteArray kept = std::exchange(kept_, QByteArray());
    if (calls().unlinkat(folder_, kept.constData(), 0) != 0 && errno != ENOENT) {
        return QStringLiteral("%1 is in place, but its old file %2 could not be removed: %3")
            .arg(ShownName::of(path_), ShownName::ofBytes(folderName_ + '/' + kept),
                 PlatformError::systemReason(errno));
    }
    return {};
}

QList<QByteArray> AtomicFile::folderNames() const {
    // Listed through a descriptor of its own: reading moves its offset.
    const int listing = calls().openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listing < 0) throw PlatformError(path_, PlatformError::systemReason(errno));
    DIR* dir = fdopendir(listing);
    if (!dir) {
        const int error = errno;
        ::close(listing);
        throw PlatformError(path_, PlatformError::systemReason(error));
    }
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = readdir(dir)) names.push_back(QByteArray(entry->d_name));
    const int readError = errno;
    // Opened only to read: its close has nothing to lose.
    closedir(dir);
    if (readError != 0) throw PlatformError(path_, PlatformError::systemReason(readError));
    return names;
}

void AtomicFile::removeLeftovers(const QList<QByteArray>& folderNames) {
    QList<QByteArray> candidates;
    for (const QByteArray& name : folderNames) {
        if (name != temporary_ && isTemporaryNameOf(name, name_)) candidates.push_back(name);
    }

    for (const QByteArray& name : candidates) {
        struct stat entry{};
        if (fstatat(folder_, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(entry.st_mode) || entry.st_uid != geteuid()) {
            continue;
        }
        const int fd = calls().openat(folder_, name.constData(),
                                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
        // One that cannot be opened, or whose lock is taken or refused, may
        // be a running save's: it stays.
        if (fd < 0) continue;
        struct stat opened{};
        const bool dead = calls().flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
                          opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino;
        if (dead && calls().unlinkat(folder_, name.constData(), 0) != 0 && errno != ENOENT) {
            const int error = errno;
            calls().close(fd);
            throw PlatformError(
                path_, QStringLiteral("the leftover file %1 beside it could not "
                                      "be removed: %2")
                           .arg(ShownName::ofBytes(name), PlatformError::systemReason(error)));
        }
        // Opened only to read: its close has nothing to lose.
        calls().close(fd);
    }
}

void AtomicFile::syncFolder() {
    if (calls().fsync(folder_) != 0) {
        throw PlatformError(path_,
                            QStringLiteral("is in place, but its folder could not be synced: ") +
                                PlatformError::systemReason(errno));
    }
}

void AtomicFile::fail(const QString& reason) { throw PlatformError(path_, reason + discard()); }

QString AtomicFile::discard() noexcept {
    QString left;
    if (fd_ >= 0) {
        // The file is being dropped: what its close would report no longer matters.
        calls().close(fd_);
        fd_ = -1;
    }
    if (held_ >= 0) {
        // The writer's close reported on the data; this one lets go of the lock.
        calls().close(held_);
        held_ = -1;
    }
    if (!temporary_.isEmpty()) {
        if (calls().unlinkat(folder_, temporary_.constData(), 0) != 0 && errno != ENOENT) {
            left = QStringLiteral("; the temporary file %1 beside it could not be removed: %2")
                       .arg(ShownName::ofBytes(temporary_), PlatformError::systemReason(errno));
        }
        temporary_.clear();
    }
    return left;
}
