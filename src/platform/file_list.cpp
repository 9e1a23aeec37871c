// SPDX-License-Identifier: MIT
#include "platform/file_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/file_name_order.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"

FileList::FileList() : pattern_(QStringLiteral("*")) {}

void FileList::setFolder(const QString& folder) {
    folder_ = folder;
    reread();
}

void FileList::setPattern(const QString& pattern) {
    pattern_ = pattern;
    reread();
}

void FileList::select(int index) {
    if (index < 0 || index >= count()) {
        throw PlatformError(
            folder_,
            QStringLiteral("the file list has no entry %1 (it holds %2)").arg(index).arg(count()));
    }
    selected_ = index;
}

QString FileList::selectedName() const {
    return selected_ < 0 ? QString() : entries_.at(selected_);
}

void FileList::reread() {
    selected_ = -1;
    entries_ = folder_.isEmpty() ? QStringList() : read(folder_, pattern_, &readable_);
}

QStringList FileList::read(const QString& folder, const QString& pattern, bool* readable) {
    const QFileInfo dirInfo(folder);
    bool ok = dirInfo.isDir() && dirInfo.isReadable() && dirInfo.isExecutable();
    std::vector<FileNameOrder::Key> keys;
    // Read entry by entry, not with QDirIterator: from Qt 6.8 on it ends at the
    // first name that is not valid UTF-8 and so drops the entries after it.
    // Such a name is left out here alone (unlistedNames tells it). Only regular
    // files (or links to them) are entries: a FIFO would block the reader forever.
    DIR* dir = ok ? opendir(QFile::encodeName(folder).constData()) : nullptr;
    if (dir) {
        std::vector<QRegularExpression> filters;
        for (const QString& filter : QDir::nameFiltersFromString(pattern)) {
            filters.push_back(QRegularExpression::fromWildcard(filter, Qt::CaseInsensitive));
        }
        const auto matching = [&filters](const QString& name) {
            return std::any_of(filters.begin(), filters.end(), [&name](const auto& filter) {
                return filter.match(name).hasMatch();
            });
        };
        errno = 0;
        while (const dirent* entry = readdir(dir)) {
            const QByteArray raw(entry->d_name);
            const QString name = QFile::decodeName(raw);
            struct stat st{};
            if (!raw.startsWith('.') && ShownName::roundTrips(raw) && matching(name) &&
                fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
                keys.push_back(FileNameOrder::key(name));
            }
            errno = 0;
        }
        // A folder that fails part way through is as unreadable as one that fails at once.
        if (errno != 0) ok = false;
        closedir(dir);
    } else {
        ok = false;
    }
    if (readable) *readable = ok;
    if (!ok) return {};
    return FileNameOrder::sorted(std::move(keys));
}

bool FileList::matches(const QString& name, const QString& pattern) {
    // As the listing filters: hidden names left out, letter case ignored.
    return !name.startsWith(QLatin1Char('.')) && QDir::match(pattern, name);
}

QStringList FileList::unlistedNames(const QString& folder, const QString& pattern) {
    QStringList names;
#ifdef Q_OS_UNIX
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption);
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray raw(entry->d_name);
        const QString name = QFile::decodeName(raw);
        if (ShownName::roundTrips(raw)) continue;  // listed as usual
        struct stat st{};
        if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        if (match.match(name).hasMatch()) names.push_back(ShownName::ofBytes(raw));
    }
    closedir(dir);
    names.sort();
#else
    Q_UNUSED(folder);
    Q_UNUSED(pattern);
#endif
    return names;
}
