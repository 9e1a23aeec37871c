// SPDX-License-Identifier: MIT
#include "output/target_clash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_calls.h"
#include "platform/shown_name.h"

namespace {

// Whether a and b are one file; inode number 0 names none (FUSE file systems
// that have no inode numbers give it).
bool oneFile(const struct stat& a, const struct stat& b) {
    return a.st_ino != 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether file's target name is an entry of its folder now, and what it is.
bool lookUp(const AtomicFile& file, struct stat& st) {
    if (fstatat(file.folder(), file.targetName().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) throw PlatformError(file.path(), PlatformError::systemReason(errno));
    return false;
}

}  // namespace

void TargetClash::refuse(AtomicFile& first, AtomicFile& second) {
    if (first.folderDevice() != second.folderDevice() ||
        first.folderInode() != second.folderInode()) {
        return;
    }
    const auto clash = [&] {
        return TargetClash(second.path(),
                           QStringLiteral("names the same file as %1: the file system does not "
                                          "tell the two names apart")
                               .arg(ShownName::of(first.path())));
    };
    if (first.targetName() == second.targetName()) throw clash();
    struct stat a{};
    struct stat b{};
    const bool firstThere = lookUp(first, a);
    const bool secondThere = lookUp(second, b);
    // A file with more links may be two entries, hard links: the check of the
    // paths before the save (DirectoryEntry::sameAs) reads the folder for those.
    if (firstThere && secondThere) {
        if (oneFile(a, b) && a.st_nlink <= 1) throw clash();
        return;
    }
    // A missing name that the file system folds onto another would have found it.
    if (firstThere || secondThere) return;

    const FileCalls& calls = FileCalls::current();
    const int folder = first.folder();
    const QByteArray temporary = first.temporary();
    struct stat made{};
    if (fstatat(folder, temporary.constData(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
        first.fail(PlatformError::systemReason(errno));
    }
    if (calls.renameat(folder, temporary.constData(), folder, first.targetName().constData()) !=
        0) {
        first.fail(PlatformError::systemReason(errno));
    }
    // Found as the new file itself while it is in place: the very entry.
    // Another file there is a rival's, replaced as usual.
    struct stat probed{};
    const bool found =
        fstatat(folder, second.targetName().constData(), &probed, AT_SYMLINK_NOFOLLOW) == 0;
    const int lookError = found ? 0 : errno;
    if (calls.renameat(folder, first.targetName().constData(), folder, temporary.constData()) !=
        0) {
        throw PlatformError(first.path(),
                            QStringLiteral("the new file is in its place, and could not be moved "
                                           "back to its temporary name: ") +
                                PlatformError::systemReason(errno));
    }
    if (lookError != 0 && lookError != ENOENT) {
        throw PlatformError(second.path(), PlatformError::systemReason(lookError));
    }
    if (found && oneFile(probed, made)) throw clash();
}
