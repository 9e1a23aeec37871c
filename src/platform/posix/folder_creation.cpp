// SPDX-License-Identifier: MIT
#include "platform/folder_creation.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directory_entry.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/shown_name.h"
#include "platform/target_folder.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

// The path's leading parts, shortest first: "/a", "/a/b", "/a/b/c".
QList<QByteArray> leadingPaths(const QByteArray& path) {
    QList<QByteArray> paths;
    QByteArray sofar = path.startsWith('/') ? QByteArrayLiteral("/") : QByteArray();
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty()) continue;
        if (!sofar.isEmpty() && !sofar.endsWith('/')) sofar += '/';
        sofar += part;
        paths.push_back(sofar);
    }
    return paths;
}

}  // namespace

void FolderCreation::createFolders(const QString& path) {
    // Each folder on the way is reached as a save reaches its folder
    // (TargetFolder): a link that a save would not follow is not followed to
    // make a folder where its owner chooses either.
    for (const QByteArray& part : leadingPaths(QFile::encodeName(path))) {
        const QByteArray name = DirectoryEntry::nameOf(part);
        const TargetFolder parent(QFile::decodeName(DirectoryEntry::folderOf(part)) +
                                  QLatin1Char('/'));
        struct stat st{};
        if (calls().fstatat(parent.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if (!S_ISLNK(st.st_mode))
                throw PlatformError(path, PlatformError::systemReason(ENOTDIR));
            // A link is walked, under the same rule, by the next part's look
            // or the hold on the folder; here it must lead to a folder, as
            // for mkdir, which makes nothing where a link dangles.
            if (calls().fstatat(parent.fd(), name.constData(), &st, 0) != 0) {
                throw PlatformError(path,
                                    PlatformError::systemReason(errno == ENOENT ? EEXIST : errno));
            }
            if (!S_ISDIR(st.st_mode))
                throw PlatformError(path, PlatformError::systemReason(ENOTDIR));
            continue;
        }
        if (errno != ENOENT) throw PlatformError(path, PlatformError::systemReason(errno));
        if (calls().mkdirat(parent.fd(), name.constData(), 0777) != 0) {
            const int error = errno;
            // Made meanwhile by someone else: as good, once it lasts.
            if (error != EEXIST ||
                calls().fstatat(parent.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode)) {
                throw PlatformError(path, PlatformError::systemReason(error));
            }
        }
        if (calls().fsync(parent.fd()) != 0) {
            throw PlatformError(path, ShownName::ofBytes(parent.folderPath()) +
                                          QStringLiteral(" could not be synced: ") +
                                          PlatformError::systemReason(errno));
        }
    }
}
