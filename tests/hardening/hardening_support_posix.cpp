// SPDX-License-Identifier: MIT
// POSIX's alone: a snapshot by raw names and kinds of entry, mounts, raw names.
#include "hardening_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hardening {

namespace {

// Records a folder tree as a map from raw byte names to kind and content, and mounts small file
// systems for as long as an object lives. One map is handed down the whole recursion, so each
// level adds its entries to the same result. The mount constructors do their work at once and
// leave either mounted_ set or a reason in error_; the destructors detach only when mounted_ is
// set. Names stay bytes throughout, so one that is not valid text is still listed or created.
void snapshotInto(const QByteArray& folder, const QByteArray& prefix,
                  QMap<QByteArray, QByteArray>& entries) {
    DIR* dir = opendir(folder.constData());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Following "." would recurse into the same folder without end.
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        struct stat st{};
        // lstat describes a link itself, so a link to a parent folder is recorded and not walked
        // into. An entry gone since readdir is left out.
        if (lstat(path.constData(), &st) != 0) continue;
        const QByteArray key = prefix + name;
        if (S_ISREG(st.st_mode)) {
            // A name Qt cannot decode cannot be opened by QFile: read it raw.
            QByteArray bytes;
            // O_NONBLOCK keeps open from waiting for a writer if a FIFO has taken the file's place
            // since lstat.
            const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                char buffer[65536];
                ssize_t n = 0;
                while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
                close(fd);
            }
            entries[key] = "file:" + bytes;
        } else if (S_ISDIR(st.st_mode)) {
            entries[key] = "folder";
            // The prefix grows by one folder a level: file b in folder a gets the key "a/b". The
            // folder's own entry is made first, so an empty one shows too.
            snapshotInto(path, key + '/', entries);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the length must come from n; a failure (-1)
            // gives a bare "link:".
            const ssize_t n = readlink(path.constData(), target, sizeof target);
            entries[key] = "link:" + QByteArray(target, n > 0 ? int(n) : 0);
        } else if (S_ISFIFO(st.st_mode)) {
            entries[key] = "fifo";
        } else if (S_ISSOCK(st.st_mode)) {
            entries[key] = "socket";
        } else {
            // Device numbers tell one node from another: /dev/null on Linux gives "char device
            // 1,3".
            entries[key] = QByteArray(S_ISCHR(st.st_mode) ? "char device " : "block device ") +
                           QByteArray::number(major(st.st_rdev)) + ',' +
                           QByteArray::number(minor(st.st_rdev));
        }
    }
    closedir(dir);
}

}  // namespace

QMap<QByteArray, QByteArray> snapshot(const QString& folder) {
    QMap<QByteArray, QByteArray> entries;
    // The empty prefix makes keys relative to the folder, so snapshots of two different folders
    // can be compared.
    snapshotInto(QFile::encodeName(folder), QByteArray(), entries);
    return entries;
}

Mount::Mount(const char* source, const QString& folder, const char* type, unsigned long flags,
             const QByteArray& options)
    : folder_(QFile::encodeName(folder)) {
    if (mount(source, folder_.constData(), type, flags,
              options.isEmpty() ? nullptr : options.constData()) == 0) {
        mounted_ = true;
    } else {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
    }
}

Mount::~Mount() {
    // MNT_DETACH takes the mount off the folder even while a file on it is still open; a plain
    // unmount would fail as busy.
    if (mounted_) umount2(folder_.constData(), MNT_DETACH);
}

// For 1048576 bytes the options read "size=1048576,mode=0755".
TmpfsMount::TmpfsMount(const QString& folder, qint64 bytes)
    : Mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV,
            "size=" + QByteArray::number(bytes) + ",mode=0755") {}

bool TmpfsMount::remountReadOnly() {
    // A remount replaces the flags, so nosuid and nodev are given again or they would be dropped.
    // On failure mounted_ stays as it was, and the destructor still unmounts.
    if (mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) == 0) {
        return true;
    }
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// The encoded source is a temporary that lives until the base constructor returns, long enough for
// the mount call. A bind mount ignores the type, hence null.
BindMount::BindMount(const QString& from, const QString& onto)
    : Mount(QFile::encodeName(from).constData(), onto, nullptr, MS_BIND, {}) {}

FatMount::FatMount(const QString& folder, qint64 bytes)
    : folder_(QFile::encodeName(folder)),
      image_(QDir::tempPath() + QStringLiteral("/tessarine-fat-XXXXXX.img")) {
    // Quietly: a failure is told by its status, and what the tool said (every
    // line, in one) goes into the reason, so that a skip names the real cause.
    const auto run = [](const QString& program, const QStringList& args,
                        QString* output = nullptr) -> QString {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        // This is also false when the program never started. The second wait lets the killed
        // process end before QProcess is destroyed.
        if (!process.waitForFinished(60 * 1000)) {
            process.kill();
            process.waitForFinished();
            return QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        }
        QStringList said = QString::fromLocal8Bit(process.readAll()).split(QLatin1Char('\n'));
        for (QString& line : said) line = line.trimmed();
        said.removeAll(QString());
        // Set before the exit checks, so the caller has the text even after exit 0.
        if (output) *output = said.join(QStringLiteral("; "));
        if (process.exitStatus() != QProcess::NormalExit) {
            return QStringLiteral("%1 crashed").arg(program);
        }
        // An empty string means success; callers test for that.
        if (process.exitCode() == 0) return {};
        return QStringLiteral("%1 exited %2%3")
            .arg(program)
            .arg(process.exitCode())
            .arg(said.isEmpty() ? QString()
                                : QStringLiteral(": ") + said.join(QStringLiteral("; ")));
    };
    if (geteuid() != 0) {
        error_ = QStringLiteral("mounting an image needs root");
        return;
    }
    // Given folders, findExecutable searches those alone and not PATH.
    const QString mkfs = QStandardPaths::findExecutable(
        QStringLiteral("mkfs.vfat"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (mkfs.isEmpty()) {
        error_ = QStringLiteral("mkfs.vfat is not installed (dosfstools)");
        return;
    }
    // The image gets its full size before formatting, as mkfs.vfat takes the size of the file
    // system from the file.
    if (!image_.open() || !image_.resize(bytes)) {
        error_ = QStringLiteral("cannot make the image: ") + image_.errorString();
        return;
    }
    // Closing keeps the file on disk and its name valid; it is removed when image_ is destroyed.
    image_.close();
    const QString image = image_.fileName();
    if (const QString failed = run(mkfs, {image}); !failed.isEmpty()) {
        error_ = failed;
        return;
    }
    // fusefat first, without use_ino (which Debian 13's refuses), so that the
    // rows run alike on every release, on inode numbers that change with the
    // spelling as FUSE's FAT gives them; the kernel's vfat where it is missing.
    if (!QStandardPaths::findExecutable(QStringLiteral("fusefat")).isEmpty()) {
        QString said;
        const QString fuse =
            run(QStringLiteral("fusefat"),
                {QStringLiteral("-o"), QStringLiteral("rw+"), image, folder}, &said);
        if (!fuse.isEmpty()) {
            error_ = QStringLiteral("fusefat -o rw+ cannot mount the image (%1)").arg(fuse);
            return;
        }
        // Debian 12's fusefat exits 0 even when it mounted nothing (no /dev/fuse):
        // the folder is a mount only when it is on another device than its parent.
        struct stat inside{};
        struct stat above{};
        const QByteArray parent = QFile::encodeName(QFileInfo(folder).absolutePath());
        if (stat(folder_.constData(), &inside) != 0 || stat(parent.constData(), &above) != 0 ||
            inside.st_dev == above.st_dev) {
            error_ = QStringLiteral("fusefat -o rw+ exited 0 but mounted nothing (%1)").arg(said);
            return;
        }
        mounted_ = true;
        return;
    }
    const QString loop =
        run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("vfat"),
                                      QStringLiteral("-o"), QStringLiteral("loop"), image, folder});
    if (!loop.isEmpty()) {
        error_ = QStringLiteral("fusefat is not installed, and a loop mount of vfat failed (%1)")
                     .arg(loop);
        return;
    }
    mounted_ = true;
}

// The body runs before the members are destroyed, so the folder is detached before the image file
// is removed.
FatMount::~FatMount() {
    // The image goes with image_.
    if (mounted_) umount2(folder_.constData(), MNT_DETACH);
}

bool createFileRaw(const QByteArray& path, const QByteArray& bytes) {
    const int fd = open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    // A short write counts as a failure, just as -1 does.
    const bool ok = write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close stands first so that the descriptor is released even when the write failed.
    return close(fd) == 0 && ok;
}

}  // namespace hardening
