// SPDX-License-Identifier: MIT
#include "output/output_names.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"

namespace {

// Names tried before giving up, should every one be taken.
constexpr int nameAttempts = 100;

QByteArray probeName() {
    QByteArray name(".tessarine-case-");
    for (int i = 0; i < 8; ++i) name += char('a' + QRandomGenerator::system()->bounded(26));
    return name;
}

// Whether name in folder is a regular file that holds exactly words. Opened
// without following a link or waiting on a FIFO that another user put there.
bool holds(int folder, const QByteArray& name, const QByteArray& words) {
    const int fd = openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    char read[64];
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? ::read(fd, read, sizeof read) : -1;
    // Opened only to read: its close has nothing to lose.
    close(fd);
    return n == words.size() && QByteArray(read, qsizetype(n)) == words;
}

// How the names of a folder that ignores letter case compare.
QString folded(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

}  // namespace

namespace {

// What an entry already in the folder tells: whether its name in other letter
// case leads to it too. Nothing when no entry has a name with letters to turn.
std::optional<bool> tellsCaseApartByEntries(int folder) {
    // A listing of its own, from the start, of the folder held open.
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return std::nullopt;
    DIR* dir = fdopendir(listed);
    if (dir == nullptr) {
        close(listed);
        return std::nullopt;
    }
    std::optional<bool> apart;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        const QString name = QFile::decodeName(raw);
        const QString other = name.toUpper() == name ? name.toLower() : name.toUpper();
        if (other == name || !ShownName::roundTrips(raw)) continue;
        struct stat st{};
        struct stat turned{};
        if (fstatat(folder, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (fstatat(folder, QFile::encodeName(other).constData(), &turned, AT_SYMLINK_NOFOLLOW) !=
            0) {
            if (errno != ENOENT) continue;
            apart = true;
            break;
        }
        // Two real entries, or one file whose file system keeps no steady
        // inode numbers (FUSE's FAT), or a file of several names: no answer.
        if (turned.st_ino != st.st_ino || turned.st_dev != st.st_dev || st.st_nlink > 1 ||
            st.st_ino == 0) {
            continue;
        }
        apart = false;
        break;
    }
    // Opened only to read: its close has nothing to lose.
    closedir(dir);
    return apart;
}

// A folder marked append-only or immutable keeps whatever is made in it.
bool keepsWhatIsMade(int folder) {
    int flags = 0;
    return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// The folder at path, open to read, for as long as it lives.
class OpenedFolder {
public:
    explicit OpenedFolder(const QString& path)
        : fd_(open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenedFolder() {
        // Opened only to read: its close has nothing to lose.
        if (fd_ >= 0) close(fd_);
    }
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// For each set, why its sheets would replace an earlier set's in folder, which
// tells letter case apart as apart says.
QStringList judged(const QString& folder, std::optional<bool> apart,
                   const QList<OutputNames::Set>& sets) {
    QStringList problems(sets.size());
    if (apart.value_or(false)) return problems;
    const QString why = apart ? QStringLiteral("the folder does not tell letter case apart")
                              : QStringLiteral("the folder may not tell letter case apart");
    struct Owner {
        qsizetype set;
        QString output;
    };
    QHash<QString, Owner> owners;  // each folded name, and the first set that writes it
    for (qsizetype i = 0; i < sets.size(); ++i) {
        for (const QString& output : sets[i].outputs) {
            const auto earlier = owners.constFind(folded(output));
            if (earlier == owners.constEnd()) continue;
            problems[i] = QStringLiteral("%1: is the same file as %2, set %3's: %4")
                              .arg(ShownName::of(folder + QLatin1Char('/') + output),
                                   ShownName::of(earlier->output), sets[earlier->set].name, why);
            break;
        }
        if (!problems[i].isEmpty()) continue;
        for (const QString& output : sets[i].outputs) owners.insert(folded(output), {i, output});
    }
    return problems;
}

}  // namespace

std::optional<bool> OutputNames::tellsCaseApart(const QString& folder) {
    const OpenedFolder opened(folder);
    if (opened.fd() < 0) return std::nullopt;
    return tellsCaseApart(folder, opened.fd());
}

std::optional<bool> OutputNames::tellsCaseApart(const QString& folder, int folderFd) {
    // An entry the folder holds already answers without writing anything.
    if (const std::optional<bool> known = tellsCaseApartByEntries(folderFd)) return known;
    if (keepsWhatIsMade(folderFd)) return std::nullopt;
    // Not left behind by a signal between its creation and its removal.
    const Interruption::Hold hold;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QByteArray lower = probeName();
        const int fd =
            openat(folderFd, lower.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::nullopt;
        // Its own words, read back through the name in capitals: a file
        // system that keeps no steady inode numbers (FUSE's FAT) tells the
        // file apart from another by what it holds.
        const QByteArray words = probeName();
        const bool written = ::write(fd, words.constData(), size_t(words.size())) == words.size();
        const bool closed = close(fd) == 0;
        const QByteArray upper = QFile::encodeName(QFile::decodeName(lower).toUpper());
        const bool same = holds(folderFd, upper, words);
        if (unlinkat(folderFd, lower.constData(), 0) != 0) {
            throw PlatformError(folder + QLatin1Char('/') + QFile::decodeName(lower),
                                QStringLiteral("cannot remove this hidden file, made to find out "
                                               "whether the folder tells letter case apart: ") +
                                    PlatformError::systemReason(errno));
        }
        if (!written || !closed) return std::nullopt;
        return !same;
    }
    return std::nullopt;
}

QStringList OutputNames::replacingEarlier(const QString& folder, const QList<Set>& sets) {
    const OpenedFolder opened(folder);
    return judged(folder, opened.fd() < 0 ? std::nullopt : tellsCaseApart(folder, opened.fd()),
                  sets);
}

QStringList OutputNames::replacingEarlier(const QString& folder, int folderFd,
                                          const QList<Set>& sets) {
    return judged(folder, tellsCaseApart(folder, folderFd), sets);
}
