// SPDX-License-Identifier: MIT
#include "platform/file_list.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/file_name_order.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"

namespace {

// Which names are entries: not hidden, and matching the pattern with letter
// case ignored. Made once per listing, not once per name.
class NameRule {
public:
    explicit NameRule(const QString& pattern)
        : match_(QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive)) {}

    bool matches(const QString& name) const {
        return !name.startsWith(QLatin1Char('.')) && match_.match(name).hasMatch();
    }

private:
    QRegularExpression match_;
};

// Whether the entry is a regular file or a symbolic link to one. A FIFO or a
// device, even behind a link, would block or flood the reader; a link that
// leads nowhere is no file either.
bool isRegularFile(int folderFd, const dirent& entry) {
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat st{};
    return fstatat(folderFd, entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

struct Listing {
    QStringList entries;
    QStringList unlisted;
};

// Reads folder once, to the end; throws PlatformError when it cannot.
Listing readFolder(const QString& folder, const QString& pattern) {
    const NameRule rule(pattern);
    std::vector<FileNameOrder::Key> keys;
    Listing listing;
    DirectoryEntry::forEachIn(QFile::encodeName(folder), [&](int folderFd, const dirent& entry) {
        const QByteArray raw =
            QByteArray::fromRawData(entry.d_name, qsizetype(strlen(entry.d_name)));
        const QString name = QFile::decodeName(raw);
        if (!rule.matches(name) || !isRegularFile(folderFd, entry)) return true;
        if (ShownName::roundTrips(raw)) {
            keys.push_back(FileNameOrder::key(name));
        } else {
            listing.unlisted.push_back(ShownName::ofBytes(raw));
        }
        return true;
    });
    listing.entries = FileNameOrder::sorted(std::move(keys));
    listing.unlisted.sort();
    return listing;
}

// The folder's listing, or nothing (and readable false) when it cannot be read.
Listing listFolder(const QString& folder, const QString& pattern, bool& readable) {
    // Without search permission a folder can be read, but none of its files opened.
    const QFileInfo info(folder);
    readable = info.isDir() && info.isReadable() && info.isExecutable();
    if (!readable) return {};
    try {
        return readFolder(folder, pattern);
    } catch (const PlatformError&) {
        // A folder read only in part would give other frame indices than it holds.
        readable = false;
        return {};
    }
}

}  // namespace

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
    readable_ = true;
    Listing listing;
    if (!folder_.isEmpty()) listing = listFolder(folder_, pattern_, readable_);
    entries_ = std::move(listing.entries);
    unlisted_ = std::move(listing.unlisted);
}

QStringList FileList::read(const QString& folder, const QString& pattern, bool* readable) {
    bool ok = true;
    Listing listing = listFolder(folder, pattern, ok);
    if (readable) *readable = ok;
    return std::move(listing.entries);
}

bool FileList::matches(const QString& name, const QString& pattern) {
    return NameRule(pattern).matches(name);
}
