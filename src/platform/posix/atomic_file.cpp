// SPDX-License-Identifier: MIT
#include "platform/atomic_file.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/directory_entry.h"
#include "platform/file_access.h"
#include "platform/file_metadata.h"
#include "platform/platform_error.h"
#include "platform/posix/entry_status_of.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/lock_refusal.h"
#include "platform/shown_name.h"
#include "platform/target_folder.h"
#include "platform/temporary_names.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

// A file opened without a name is named later through its descriptor's entry
// in /proc; without /proc it gets a name from the start.
bool canNameUnnamedFiles() {
    static const bool can = calls().faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0;
    return can;
}

// The inode flags (FS_IOC_GETFLAGS) of an open file; none where the file
// system keeps none.
int inodeFlags(int fd) {
    int flags = 0;
    return calls().inodeFlags(fd, &flags) == 0 ? flags : 0;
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
    if (calls().capget(&header, data) != 0) return calls().geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// Why the rename the save ends with would be refused although the file may be
// written, or nothing: the folder's or the file's flags, the sticky bit.
QString whyNotReplaceable(int folder, const QByteArray& name, const struct stat* file) {
    const QString folderFlags = flagReason(inodeFlags(folder));
    if (!folderFlags.isEmpty()) return QStringLiteral("its folder ") + folderFlags;
    struct stat folderStat{};
    if (!file || calls().fstat(folder, &folderStat) != 0) return {};
    // A file that cannot be opened to read its flags keeps them to itself;
    // the rename tells then.
    const int fd = calls().openat(folder, name.constData(),
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    if (fd >= 0) {
        const QString fileFlags = flagReason(inodeFlags(fd));
        FileAccess::closeReadOnly(fd);
        if (!fileFlags.isEmpty()) return QStringLiteral("it ") + fileFlags;
    }
    const uid_t self = calls().geteuid();
    if ((folderStat.st_mode & S_ISVTX) && file->st_uid != self && folderStat.st_uid != self &&
        !mayOverrideOwners()) {
        return QStringLiteral(
            "it belongs to another user, and in its folder (sticky) only the file's or the "
            "folder's owner may replace it");
    }
    return {};
}

// Refuses at once a target that could not be replaced (see the header), and
// tells whether it exists; st is then its status.
bool judgeTarget(const QString& path, int folder, const QByteArray& name, struct stat& st) {
    if (name.isEmpty() || name == "." || name == "..") {
        throw PlatformError(path, QStringLiteral("is a folder"));
    }
    bool exists = false;
    if (calls().fstatat(folder, name.constData(), &st, 0) == 0) {
        if (S_ISDIR(st.st_mode)) throw PlatformError(path, QStringLiteral("is a folder"));
        // A rename would replace a device node or a FIFO itself.
        if (!S_ISREG(st.st_mode)) {
            throw PlatformError(path, QStringLiteral("is not a regular file"));
        }
        // Replacing a file goes by the folder's permissions, not the file's;
        // a file its owner made read-only is still not replaced.
        if (calls().faccessat(folder, name.constData(), W_OK, 0) != 0) {
            throw PlatformError(
                path, QStringLiteral("cannot be replaced: ") + PlatformError::systemReason(errno));
        }
        exists = true;
    } else if (errno != ENOENT) {
        throw PlatformError(path, PlatformError::systemReason(errno));
    }
    // Rules the write check does not see, which would refuse the rename
    // only once everything else is done (for a pair, after the other's).
    const QString refused = whyNotReplaceable(folder, name, exists ? &st : nullptr);
    if (!refused.isEmpty()) {
        throw PlatformError(path, QStringLiteral("cannot be replaced: ") + refused);
    }

    // Refused now rather than when the temporary name is made, which for a
    // pair could come after the other file was written.
    const long nameMax = calls().fpathconf(folder, _PC_NAME_MAX);
    if (nameMax > 0 && name.size() + TemporaryNames::addedLength > nameMax) {
        throw PlatformError(path, QStringLiteral("File name too long: %1 bytes, where %2 can be "
                                                 "written")
                                      .arg(name.size())
                                      .arg(nameMax - TemporaryNames::addedLength));
    }
    return exists;
}

}  // namespace

AtomicFile::AtomicFile(const QString& path) : AtomicFile(path, -1) {}

AtomicFile::AtomicFile(const QString& path, int folder) : path_(path) {
    try {
        TargetFolder target(path, folder);
        name_ = target.name();
        folderName_ = target.folderPath();
        folderReadable_ = target.readable();
        folder_ = target.release();
        struct stat st{};
        if (calls().fstat(folder_, &st) != 0) {
            throw PlatformError(path, PlatformError::systemReason(errno));
        }
        folderDevice_ = st.st_dev;
        folderInode_ = st.st_ino;

        const bool exists = judgeTarget(path, folder_, name_, st);

        // A replacement keeps the old file's permissions and more
        // (FileMetadata); until it has them, no one else may read it.
        const unsigned mode = exists ? 0600 : 0666;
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
                FileMetadata::carryOver(folder_, name_, entryStatusOf(st), fd_);
            } catch (const PlatformError& e) {
                fail(e.reason());
            }
        }
    } catch (...) {
        discard();
        if (folder_ >= 0) FileAccess::closeReadOnly(folder_);
        throw;
    }
}

AtomicFile::~AtomicFile() {
    // Not committed: the new file goes and the target stays. Whatever cannot
    // be undone here has no one left to be told; the failure that brought us
    // here is being reported already.
    // Once committed, only the lock is left to let go of.
    discard();
    if (folder_ >= 0) FileAccess::closeReadOnly(folder_);
}

void AtomicFile::openNamedFile(unsigned mode) {
    for (int attempt = 0; attempt < TemporaryNames::attempts; ++attempt) {
        const QByteArray candidate = TemporaryNames::make(name_);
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
    held_ = calls().fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (held_ < 0) fail(PlatformError::systemReason(errno));
}

void AtomicFile::giveTemporaryName() {
    if (!unnamed_ || !temporary_.isEmpty()) return;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(held_);
    for (int attempt = 0; attempt < TemporaryNames::attempts; ++attempt) {
        const QByteArray candidate = TemporaryNames::make(name_);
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
    // One file alone is saved only where the rename can be made to last.
    if (!folderReadable_) fail(PlatformError::systemReason(EACCES));
    prepare();
    // Leftovers of killed saves go here as at a pair's commit (the window's
    // Save among them), by the same rule: this user's, held by no running save.
    try {
        removeLeftovers(folderNames());
    } catch (const PlatformError& e) {
        fail(e.reason());
    }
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
    bool movedAside = false;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // No exchange here: the old file gets a second name first.
        error = linkTargetAside();
        if (error != 0 && error != ENOENT) {
            // No link either (FUSE's FAT and exFAT, another user's file under
            // protected hard links): the old file is renamed aside, and back
            // should the rename fail. Where even that cannot be done, nothing
            // is replaced.
            error = moveTargetAside();
            if (error != 0 && error != ENOENT) {
                keepRefusal_ = QStringLiteral(
                                   "the file system can neither swap nor link files here, and "
                                   "its old file could not be renamed aside to be kept: ") +
                               PlatformError::systemReason(error);
                return error;
            }
            movedAside = error == 0;
        }
    } else if (error != ENOENT) {
        return error;
    }
    created_ = kept_.isEmpty() && error == ENOENT;
    if (const int failed = renameOntoTarget()) {
        // The old file back where it was, or its second name gone.
        if (movedAside) {
            if (calls().renameat(folder_, kept_.constData(), folder_, name_.constData()) == 0) {
                kept_.clear();
            } else {
                keepRefusal_ = PlatformError::systemReason(failed) +
                               QStringLiteral("; its old file is kept as %1: %2")
                                   .arg(ShownName::ofBytes(folderName_ + '/' + kept_),
                                        PlatformError::systemReason(errno));
            }
        } else {
            dropKept();
        }
        created_ = false;
        return failed;
    }
    return 0;
}

int AtomicFile::linkTargetAside() noexcept {
    int error = EEXIST;
    for (int attempt = 0; attempt < TemporaryNames::attempts && error == EEXIST; ++attempt) {
        const QByteArray candidate = TemporaryNames::make(name_);
        if (calls().linkat(folder_, name_.constData(), folder_, candidate.constData(), 0) == 0) {
            kept_ = candidate;
            return 0;
        }
        error = errno;
    }
    return error;
}

int AtomicFile::moveTargetAside() noexcept {
    int error = EEXIST;
    for (int attempt = 0; attempt < TemporaryNames::attempts && error == EEXIST; ++attempt) {
        const QByteArray candidate = TemporaryNames::make(name_);
        // Never over another file: where the file system cannot refuse to
        // replace, a name it reports free is taken, under the folder's lock.
        if (calls().renameat2(folder_, name_.constData(), folder_, candidate.constData(),
                              RENAME_NOREPLACE) == 0) {
            kept_ = candidate;
            return 0;
        }
        error = errno;
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) continue;
        struct stat st{};
        if (calls().fstatat(folder_, candidate.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            error = EEXIST;
            continue;
        }
        if (errno != ENOENT) return errno;
        if (calls().renameat(folder_, name_.constData(), folder_, candidate.constData()) == 0) {
            kept_ = candidate;
            return 0;
        }
        error = errno;
    }
    return error;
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
    DIR* dir = calls().fdopendir(listing);
    if (!dir) {
        const int error = errno;
        FileAccess::closeReadOnly(listing);
        throw PlatformError(path_, PlatformError::systemReason(error));
    }
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = calls().readdir(dir)) names.push_back(QByteArray(entry->d_name));
    const int readError = errno;
    // Opened only to read (FileAccess::closeReadOnly).
    calls().closedir(dir);
    if (readError != 0) throw PlatformError(path_, PlatformError::systemReason(readError));
    return names;
}

void AtomicFile::removeLeftovers(const QList<QByteArray>& folderNames) {
    QList<QByteArray> candidates;
    for (const QByteArray& name : folderNames) {
        if (name != temporary_ && TemporaryNames::isOf(name, name_)) candidates.push_back(name);
    }

    for (const QByteArray& name : candidates) {
        struct stat entry{};
        if (calls().fstatat(folder_, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(entry.st_mode) || entry.st_uid != calls().geteuid()) {
            continue;
        }
        const int fd = calls().openat(folder_, name.constData(),
                                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
        // One that cannot be opened, or whose lock is taken or refused, may
        // be a running save's: it stays.
        if (fd < 0) continue;
        struct stat opened{};
        const bool dead = calls().flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                          calls().fstat(fd, &opened) == 0 && opened.st_dev == entry.st_dev &&
                          opened.st_ino == entry.st_ino;
        if (dead && calls().unlinkat(folder_, name.constData(), 0) != 0 && errno != ENOENT) {
            const int error = errno;
            FileAccess::closeReadOnly(fd);
            throw PlatformError(
                path_, QStringLiteral("the leftover file %1 beside it could not "
                                      "be removed: %2")
                           .arg(ShownName::ofBytes(name), PlatformError::systemReason(error)));
        }
        FileAccess::closeReadOnly(fd);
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
