// SPDX-License-Identifier: MIT
#include "platform/file_metadata.h"

#include <QByteArray>
#include <QList>

#include <sys/types.h>

#include <cerrno>

#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

[[noreturn]] void fail(const QString& what, int error) {
    throw PlatformError({}, what + PlatformError::systemReason(error));
}

// A file system that holds no such thing (FAT keeps no owners, FUSE file
// systems may not implement the call) says so in these ways.
bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// The attributes worth keeping: the rest (system.* but the access ACL) belong
// to the file system, and a folder's default ACL is no file's.
enum class Kind { Skip, Kept, KeptWherePermitted };

Kind kindOf(const QByteArray& name) {
    if (name == "system.posix_acl_access" || name.startsWith("user.")) return Kind::Kept;
    if (name.startsWith("security.") || name.startsWith("trusted.")) {
        return Kind::KeptWherePermitted;
    }
    return Kind::Skip;
}

// The old file's attributes are read by name through its folder's descriptor,
// not opened: a file may be replaced by someone who may not read it.
QByteArray pathOf(int folder, const QByteArray& name) {
    return "/proc/self/fd/" + QByteArray::number(folder) + '/' + name;
}

QList<QByteArray> attributeNames(const QByteArray& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = calls().llistxattr(path.constData(), nullptr, 0);
        if (size < 0) {
            if (unsupported(errno)) return {};
            fail(QStringLiteral("cannot list its attributes: "), errno);
        }
        QByteArray names(qsizetype(size), Qt::Uninitialized);
        const ssize_t got =
            calls().llistxattr(path.constData(), names.data(), size_t(names.size()));
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) fail(QStringLiteral("cannot list its attributes: "), errno);
        names.truncate(got);
        QList<QByteArray> list = names.split('\0');
        list.removeAll(QByteArray());
        return list;
    }
    fail(QStringLiteral("cannot list its attributes: "), ERANGE);
}

QByteArray attribute(const QByteArray& path, const QByteArray& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = calls().lgetxattr(path.constData(), name.constData(), nullptr, 0);
        if (size < 0) fail(QStringLiteral("cannot read its attribute %1: ").arg(name), errno);
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = calls().lgetxattr(path.constData(), name.constData(), value.data(),
                                              size_t(value.size()));
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) fail(QStringLiteral("cannot read its attribute %1: ").arg(name), errno);
        value.truncate(got);
        return value;
    }
    fail(QStringLiteral("cannot read its attribute %1: ").arg(name), ERANGE);
}

}  // namespace

void FileMetadata::carryOver(int folder, const QByteArray& name, const EntryStatus& old, int fd) {
    if (calls().fchown(fd, uid_t(old.owner), gid_t(old.group)) != 0 && !unsupported(errno)) {
        if (errno != EPERM) fail(QStringLiteral("cannot keep its owner: "), errno);
        // Not root: the group still, where this user belongs to it.
        if (calls().fchown(fd, uid_t(-1), gid_t(old.group)) != 0 && errno != EPERM &&
            !unsupported(errno)) {
            fail(QStringLiteral("cannot keep its group: "), errno);
        }
    }
    // Only the permission bits: a set-user-id, set-group-id or sticky bit is
    // not carried over to new bytes (cp keeps none without --preserve). The
    // new file is this user's own, so a refusal here is the file system's:
    // one that keeps no permissions (FAT refuses what it cannot hold).
    if (calls().fchmod(fd, mode_t(old.mode & 0777)) != 0 && errno != EPERM && !unsupported(errno)) {
        fail(QStringLiteral("cannot keep its permissions: "), errno);
    }
    const QByteArray path = pathOf(folder, name);
    for (const QByteArray& attr : attributeNames(path)) {
        const Kind kind = kindOf(attr);
        if (kind == Kind::Skip) continue;
        const QByteArray value = attribute(path, attr);
        if (calls().fsetxattr(fd, attr.constData(), value.constData(), size_t(value.size()), 0) ==
            0) {
            continue;
        }
        const int error = errno;
        if (unsupported(error)) continue;
        if (kind == Kind::KeptWherePermitted && (error == EPERM || error == EACCES)) continue;
        fail(QStringLiteral("cannot keep its attribute %1: ").arg(attr), error);
    }
}
