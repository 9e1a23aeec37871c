// SPDX-License-Identifier: MIT
#include "platform/entry_identity.h"

#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/posix/entry_status_of.h"
#include "platform/posix/file_calls.h"
#include "platform/shown_name.h"
#include "platform/temporary_names.h"

// What the system tells of names and folders for the identity rule, through
// FileCalls, so that a test can make a folder behave as any file system does.

namespace {

const FileCalls& calls() { return FileCalls::current(); }

// Reads folder through a descriptor of its own (reading moves the offset of
// the one it is opened from) until visit returns false; returns the error that
// ended the reading, or 0.
int readNames(int folder, const std::function<bool(const char* name)>& visit) {
    const int fd = calls().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    DIR* dir = calls().fdopendir(fd);
    if (!dir) {
        const int error = errno;
        FileAccess::closeReadOnly(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = calls().readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (!visit(entry->d_name)) break;
    }
    if (calls().closedir(dir) != 0 && error == 0) error = errno;
    return error;
}

QByteArray probeName() {
    QByteArray name(".tessarine-case-");
    for (int i = 0; i < 8; ++i) name += char('a' + QRandomGenerator::system()->bounded(26));
    return name;
}

// Whether name in folder is a regular file that holds exactly words. Opened
// without following a link or waiting on a FIFO that another user put there.
bool holds(int folder, const QByteArray& name, const QByteArray& words) {
    const int fd =
        calls().openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st{};
    char read[64];
    const bool regular = calls().fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? calls().read(fd, read, sizeof read) : -1;
    FileAccess::closeReadOnly(fd);
    return n == words.size() && QByteArray(read, qsizetype(n)) == words;
}

// A folder marked append-only or immutable keeps whatever is made in it. Its
// flags are read through a descriptor of its own, open to read, which a
// folder held only to look through (O_PATH) would not give.
bool keepsWhatIsMade(int folder) {
    const int fd = calls().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    int flags = 0;
    const bool known = calls().inodeFlags(fd, &flags) == 0;
    FileAccess::closeReadOnly(fd);
    return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// What an entry already in the folder tells: whether its name in other letter
// case leads to it too. Nothing when no entry answers.
std::optional<bool> tellsCaseApartByEntries(int folder) {
    std::optional<bool> apart;
    const int error = readNames(folder, [&](const char* raw) {
        const QByteArray bytes(raw);
        if (bytes == "." || bytes == "..") return true;
        const QString name = QFile::decodeName(bytes);
        const QString other = name.toUpper() == name ? name.toLower() : name.toUpper();
        if (other == name || !ShownName::roundTrips(bytes)) return true;
        struct stat st{};
        struct stat turned{};
        if (calls().fstatat(folder, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        if (calls().fstatat(folder, QFile::encodeName(other).constData(), &turned,
                            AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return true;
            apart = true;
            return false;
        }
        // Two real entries, or a file of several names, or one whose file
        // system keeps no inode numbers or changes them per spelling: no answer.
        const EntryStatus a = entryStatusOf(st);
        if (!EntryIdentity::oneFile(a, entryStatusOf(turned)) || a.links > 1) return true;
        apart = false;
        return false;
    });
    return error == 0 ? apart : std::nullopt;
}

}  // namespace

EntryIdentity::EntryIdentity(const QByteArray& folderPath, const QByteArray& name)
    : name_(name), shown_(QFile::decodeName(folderPath + '/' + name)) {
    // O_PATH: looked at, as stat would, without the right to read it.
    const int fd =
        calls().openat(AT_FDCWD, folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat st{};
    if (calls().fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) {
        FileAccess::closeReadOnly(fd);
        return;
    }
    folder_ = fd;
    ownsFolder_ = true;
    folderStatus_ = entryStatusOf(st);
    if (calls().fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        status_ = entryStatusOf(st);
    }
}

EntryIdentity::~EntryIdentity() {
    // A descriptor to look through holds no data (FileAccess::closeReadOnly).
    if (ownsFolder_) FileAccess::closeReadOnly(folder_);
}

std::optional<EntryStatus> EntryIdentity::lookUp(int folder, const QByteArray& name,
                                                 const QString& shown) {
    struct stat st{};
    if (calls().fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return entryStatusOf(st);
    }
    if (errno == ENOENT) return std::nullopt;
    throw PlatformError(shown, PlatformError::systemReason(errno));
}

std::optional<EntryStatus> EntryIdentity::follow(int folder, const QByteArray& name, int* error) {
    struct stat st{};
    if (calls().fstatat(folder, name.constData(), &st, 0) == 0) return entryStatusOf(st);
    if (error) *error = errno;
    return std::nullopt;
}

EntryStatus EntryIdentity::statusOf(int folder, const QString& shown) {
    struct stat st{};
    if (calls().fstatat(folder, "", &st, AT_EMPTY_PATH) != 0) {
        throw PlatformError(shown, PlatformError::systemReason(errno));
    }
    return entryStatusOf(st);
}

std::pair<bool, bool> EntryIdentity::listed(int folder, const QByteArray& a, const QByteArray& b,
                                            const QString& shown) {
    std::pair<bool, bool> found{false, false};
    const int error = readNames(folder, [&](const char* name) {
        found.first = found.first || a == name;
        found.second = found.second || b == name;
        return !(found.first && found.second);
    });
    if (error != 0) throw PlatformError(shown, PlatformError::systemReason(error));
    return found;
}

std::optional<bool> EntryIdentity::tellsCaseApart(const QString& folder) {
    // O_PATH: looked at, as stat would, without the right to read it.
    const int fd = calls().openat(AT_FDCWD, QFile::encodeName(folder).constData(),
                                  O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    try {
        const std::optional<bool> apart = tellsCaseApart(fd, folder);
        // A descriptor to look through holds no data (FileAccess::closeReadOnly).
        FileAccess::closeReadOnly(fd);
        return apart;
    } catch (...) {
        FileAccess::closeReadOnly(fd);
        throw;
    }
}

std::optional<bool> EntryIdentity::tellsCaseApart(int folder, const QString& shown) {
    // An entry the folder holds already answers without writing anything.
    if (const std::optional<bool> known = tellsCaseApartByEntries(folder)) return known;
    if (keepsWhatIsMade(folder)) return std::nullopt;
    // Not left behind by a signal between its creation and its removal.
    const Interruption::Hold hold;
    for (int attempt = 0; attempt < TemporaryNames::attempts; ++attempt) {
        const QByteArray lower = probeName();
        const int fd = calls().openat(folder, lower.constData(),
                                      O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::nullopt;
        // Its own words, read back through the name in capitals: a file
        // system that keeps no steady inode numbers (FUSE's FAT) tells the
        // file apart from another by what it holds.
        const QByteArray words = probeName();
        const bool written =
            calls().write(fd, words.constData(), size_t(words.size())) == words.size();
        const bool closed = calls().close(fd) == 0;
        const QByteArray upper = QFile::encodeName(QFile::decodeName(lower).toUpper());
        const bool same = holds(folder, upper, words);
        if (calls().unlinkat(folder, lower.constData(), 0) != 0) {
            throw PlatformError(shown + QLatin1Char('/') + QFile::decodeName(lower),
                                QStringLiteral("cannot remove this hidden file, made to find out "
                                               "whether the folder tells letter case apart: ") +
                                    PlatformError::systemReason(errno));
        }
        if (!written || !closed) return std::nullopt;
        return !same;
    }
    return std::nullopt;
}
