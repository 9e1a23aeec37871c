// SPDX-License-Identifier: MIT
#include "platform/file_list.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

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
    const bool ok = dirInfo.isDir() && dirInfo.isReadable() && dirInfo.isExecutable();
    if (readable) *readable = ok;
    if (!ok) return {};

    // QDir::System is left out, yet a symbolic link to a device still comes
    // through as a file, so every entry is checked: only regular files (or links
    // to them) are entries. A FIFO would block the reader forever.
    QDirIterator it(folder, QStringList{pattern}, QDir::Files | QDir::NoDotAndDotDot);
    std::vector<FileNameOrder::Key> keys;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile()) continue;
        keys.push_back(FileNameOrder::key(info.fileName()));
    }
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
