// SPDX-License-Identifier: MIT
#include "output/output_names.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directory_entry.h"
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

// Whether path is a regular file that holds exactly words. Opened without
// following a link or waiting on a FIFO that another user put there.
bool holds(const QByteArray& path, const QByteArray& words) {
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
std::optional<bool> tellsCaseApartByEntries(const QByteArray& folder) {
    std::optional<bool> apart;
    try {
        DirectoryEntry::forEachIn(folder, [&](int folderFd, const dirent& entry) {
            const QString name = QFile::decodeName(entry.d_name);
            const QString other = name.toUpper() == name ? name.toLower() : name.toUpper();
            if (other == name || !ShownName::roundTrips(entry.d_name)) return true;
            struct stat st{};
            struct stat turned{};
            if (fstatat(folderFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
            if (fstatat(folderFd, QFile::encodeName(other).constData(), &turned,
                        AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return true;
                apart = true;
                return false;
            }
            // Two real entries, or one file whose file system keeps no steady
            // inode numbers (FUSE's FAT), or a file of several names: no answer.
            if (turned.st_ino != st.st_ino || turned.st_dev != st.st_dev || st.st_nlink > 1 ||
                st.st_ino == 0) {
                return true;
            }
            apart = false;
            return false;
        });
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    return apart;
}

// A folder marked append-only or immutable keeps whatever is made in it.
bool keepsWhatIsMade(const QByteArray& folder) {
    const int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Opened only to read: its close has nothing to lose.
    close(fd);
    return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace

std::optional<bool> OutputNames::tellsCaseApart(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    // An entry the folder holds already answers without writing anything.
    if (const std::optional<bool> known = tellsCaseApartByEntries(path)) return known;
    if (keepsWhatIsMade(path)) return std::nullopt;
    const QByteArray base = path + '/';
    // Not left behind by a signal between its creation and its removal.
    const Interruption::Hold hold;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QByteArray lower = base + probeName();
        const int fd = open(lower.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::nullopt;
        // Its own words, read back through the name in capitals: a file
        // system that keeps no steady inode numbers (FUSE's FAT) tells the
        // file apart from another by what it holds.
        const QByteArray words = probeName();
        const bool written = ::write(fd, words.constData(), size_t(words.size())) == words.size();
        const bool closed = close(fd) == 0;
        const QByteArray upper =
            base + QFile::encodeName(QFile::decodeName(lower.mid(base.size())).toUpper());
        const bool same = holds(upper, words);
        if (unlink(lower.constData()) != 0) {
            throw PlatformError(QFile::decodeName(lower),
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
    QStringList problems(sets.size());
    const std::optional<bool> apart = tellsCaseApart(folder);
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
