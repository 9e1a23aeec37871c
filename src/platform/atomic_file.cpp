// SPDX-License-Identifier: MIT
#include "platform/atomic_file.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directory_entry.h"
#include "platform/file_calls.h"
#include "platform/file_metadata.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/target_folder.h"

namespace {

// A dot and six letters or digits after the target's name.
constexpr qsizetype suffixLength = 7;
// Names tried before giving up, should every one be taken.
constexpr int nameAttempts = 100;

const FileCalls& calls() { return FileCalls::current(); }

QByteArray temporaryName(const QByteArray& name) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary = name + '.';
    for (qsizetype i = 1; i < suffixLength; ++i) {
        temporary += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    }
    return temporary;
}

// A file opened without a name is named later through its descriptor's entry
// in /proc; without /proc it gets a name from the start.
bool canNameUnnamedFiles() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}

}  // namespace

AtomicFile::AtomicFile(const QString& path) : path_(path) {
    try {
        TargetFolder target(path);
        name_ = target.name();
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

        // Refused now rather than when the temporary name is made, which for a
        // pair could come after the other file was written.
        const long nameMax = fpathconf(folder_, _PC_NAME_MAX);
        if (nameMax > 0 && name_.size() + suffixLength > nameMax) {
            throw PlatformError(path,
                                QStringLiteral("File name too long: %1 bytes, where %2 can be "
                                               "written")
                                    .arg(name_.size())
                                    .arg(nameMax - suffixLength));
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
    if (step_ != Step::Committed) discard();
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

void AtomicFile::linkUnnamedFile() {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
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
    if (calls().fdatasync(fd_) != 0) fail(PlatformError::systemReason(errno));
    if (unnamed_) linkUnnamedFile();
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
    if (!temporary_.isEmpty()) {
        if (calls().unlinkat(folder_, temporary_.constData(), 0) != 0 && errno != ENOENT) {
            left = QStringLiteral("; the temporary file %1 beside it could not be removed: %2")
                       .arg(ShownName::ofBytes(temporary_), PlatformError::systemReason(errno));
        }
        temporary_.clear();
    }
    return left;
}
