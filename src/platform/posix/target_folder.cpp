// SPDX-License-Identifier: MIT
#include "platform/target_folder.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/directory_entry.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/shown_name.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

// A descriptor of a folder on the way, opened only to find the next entry
// (O_PATH): closed when it goes, unless handed on.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) FileAccess::closeReadOnly(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd) {
        if (fd_ >= 0) FileAccess::closeReadOnly(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// What remains to be walked: the path's parts, front first.
QList<QByteArray> partsOf(const QByteArray& path) {
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty()) parts.push_back(part);
    }
    return parts;
}

class Walk {
public:
    explicit Walk(const QString& path) : path_(path) {}

    [[noreturn]] void fail(const QString& reason) const { throw PlatformError(path_, reason); }
    [[noreturn]] void failSystem(int error) const { fail(PlatformError::systemReason(error)); }

    int openRoot(bool absolute) const {
        const int fd =
            calls().openat(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) failSystem(errno);
        return fd;
    }

    // What shown (the path walked so far, for messages) is when it is judged
    // as a link in folder, and why it may not be followed.
    void judgeLink(int folder, const QByteArray& name, const struct stat& link,
                   const QByteArray& shown) const {
        struct stat dir{};
        if (calls().fstat(folder, &dir) != 0) failSystem(errno);
        const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
        if (shared && link.st_uid != calls().geteuid() && link.st_uid != dir.st_uid) {
            // Refused wherever it is on the path, though the kernel's rule in
            // practice guards only the last link.
            fail(about(shown) + QStringLiteral("is another user's symbolic link, in a folder "
                                               "that others may write to: it is not followed, "
                                               "as no link planted by others is, anywhere on "
                                               "the path"));
        }
        struct statfs fs{};
        if (calls().fstatfs(folder, &fs) != 0) failSystem(errno);
        if (fs.f_type == PROC_SUPER_MAGIC) judgeMagicLink(folder, name, shown);
    }

    // Some links in /proc are the kernel's view of an open file, and their
    // text only describes it ("/tmp/a (deleted)", "pipe:[4026]"). A link there
    // is followed when its text names the very file the link leads to.
    void judgeMagicLink(int folder, const QByteArray& name, const QByteArray& shown) const {
        const auto refuse = [&] {
            fail(about(shown) +
                 QStringLiteral("is a link to a file that has no name to replace it by"));
        };
        struct stat file{};
        if (calls().fstatat(folder, name.constData(), &file, 0) != 0) refuse();
        const QByteArray text = readLink(folder, name);
        struct stat named{};
        if (calls().fstatat(folder, text.constData(), &named, 0) != 0 ||
            named.st_dev != file.st_dev || named.st_ino != file.st_ino) {
            refuse();
        }
    }

    // Why the entry here (shown being the path walked before it) could not be
    // looked up.
    [[noreturn]] void failLookup(int error, bool throughLink, const QByteArray& here,
                                 const QByteArray& shown) const {
        if (error == ENOENT && !throughLink) fail(QStringLiteral("the folder does not exist"));
        // Reached through a link: the folder missing is not the one the path shows.
        if (error == ENOENT) {
            fail(QStringLiteral("the folder %1 does not exist").arg(ShownName::ofBytes(here)));
        }
        if (error == ENOTDIR) fail(ShownName::ofBytes(shown) + QStringLiteral(" is not a folder"));
        failSystem(error);
    }

    // Opens the folder name in folder (here, in messages), to walk on from it.
    int enter(int folder, const QByteArray& name, const QByteArray& here) const {
        // No link can be followed here: a link swapped in since the look
        // before is refused as no folder.
        const int next = calls().openat(folder, name.constData(),
                                        O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (next >= 0) return next;
        if (errno == ENOTDIR) fail(ShownName::ofBytes(here) + QStringLiteral(" is not a folder"));
        failSystem(errno);
    }

    QByteArray readLink(int folder, const QByteArray& name) const {
        char target[PATH_MAX];
        const ssize_t n = calls().readlinkat(folder, name.constData(), target, sizeof target);
        if (n < 0) failSystem(errno);
        if (n == ssize_t(sizeof target)) failSystem(ENAMETOOLONG);
        return QByteArray(target, qsizetype(n));
    }

private:
    // The part of the path a reason is about, unless it is the whole path,
    // which the error names already.
    QString about(const QByteArray& shown) const {
        if (shown == QFile::encodeName(path_)) return {};
        return ShownName::ofBytes(shown) + QLatin1Char(' ');
    }

    QString path_;
};

// The walk's last folder opened to read, for the folder's sync; a folder this
// user may write to but not read is saved into unsynced, and readable is false.
int openForSync(const Walk& walk, Descriptor& folder, bool& readable) {
    const int fd = calls().openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0 && errno == EACCES && folder.get() >= 0 &&
        calls().faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) == 0) {
        readable = false;
        return folder.release();
    }
    if (fd < 0) walk.failSystem(errno);
    return fd;
}

}  // namespace

TargetFolder::TargetFolder(const QString& path) { walk(path, -1); }

TargetFolder::TargetFolder(const QString& path, int folder) { walk(path, folder); }

void TargetFolder::walk(const QString& path, int base) {
    const QByteArray raw = QFile::encodeName(path);
    if (raw.isEmpty()) throw PlatformError(path, QStringLiteral("no file name given"));
    const Walk walk(path);

    Descriptor folder;
    QList<QByteArray> parts;
    QByteArray shown;
    if (base >= 0) {
        // Only the final name is looked up, in the folder held open.
        folder.reset(calls().openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        if (folder.get() < 0) walk.failSystem(errno);
        parts = {DirectoryEntry::nameOf(raw)};
        shown = DirectoryEntry::folderOf(raw);
    } else {
        folder.reset(walk.openRoot(raw.startsWith('/')));
        parts = partsOf(raw);
        // A path of slashes alone, or one that ends in a slash, names a folder.
        if (parts.isEmpty() || raw.endsWith('/')) parts.push_back(QByteArrayLiteral("."));
        shown = raw.startsWith('/') ? QByteArrayLiteral("/") : QByteArray();
    }
    int links = 0;
    while (!parts.isEmpty()) {
        const QByteArray part = parts.takeFirst();
        const bool last = parts.isEmpty();
        const QByteArray here =
            shown.isEmpty() || shown.endsWith('/') ? shown + part : shown + '/' + part;
        if (last && (part == "." || part == "..")) {
            name_ = part;
            break;
        }
        struct stat st{};
        if (calls().fstatat(folder.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT && last) {
                name_ = part;  // created by the save
                break;
            }
            walk.failLookup(error, links > 0, here, shown);
        }
        if (S_ISLNK(st.st_mode)) {
            walk.judgeLink(folder.get(), part, st, here);
            if (++links > DirectoryEntry::maxLinks) walk.failSystem(ELOOP);
            const QByteArray target = walk.readLink(folder.get(), part);
            if (target.isEmpty()) walk.failSystem(ENOENT);
            QList<QByteArray> followed = partsOf(target);
            if (followed.isEmpty() || target.endsWith('/'))
                followed.push_back(QByteArrayLiteral("."));
            parts = followed + parts;
            if (target.startsWith('/')) {
                folder.reset(walk.openRoot(true));
                shown = QByteArrayLiteral("/");
            }
            continue;
        }
        if (last) {
            name_ = part;
            break;
        }
        if (!S_ISDIR(st.st_mode))
            walk.fail(ShownName::ofBytes(here) + QStringLiteral(" is not a folder"));
        folder.reset(walk.enter(folder.get(), part, here));
        shown = here;
    }
    folderPath_ = shown.isEmpty() ? QByteArrayLiteral(".") : shown;
    fd_ = openForSync(walk, folder, readable_);
}

TargetFolder::~TargetFolder() {
    if (fd_ >= 0) FileAccess::closeReadOnly(fd_);
}

int TargetFolder::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}
