// SPDX-License-Identifier: MIT
#include "platform/file_list.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/entry_identity.h"
#include "platform/file_access.h"
#include "platform/file_name_order.h"
#include "platform/held_folder.h"
#include "platform/interruption.h"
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

// What an entry that is no regular file is, as its reason names it.
QString kindOf(const EntryStatus& st) {
    switch (st.kind) {
        case EntryStatus::Kind::Folder:
            return QStringLiteral("a folder");
        case EntryStatus::Kind::Fifo:
            return QStringLiteral("a FIFO");
        case EntryStatus::Kind::Socket:
            return QStringLiteral("a socket");
        case EntryStatus::Kind::Device:
            return QStringLiteral("a device");
        default:
            return QStringLiteral("something other than a file");
    }
}

// Whether the entry is a regular file or a symbolic link to one. A FIFO or a
// device, even behind a link, would block or flood the reader; a link that
// leads nowhere is no file either: then error is the system's reason. What
// else is no file is said in why. A link to a regular file is told in link.
bool isRegularFile(int folderFd, const DirectoryEntry::Listed& entry, int& error, QString& why,
                   std::optional<EntryStatus>& link) {
    using Kind = DirectoryEntry::Listed::Kind;
    error = 0;
    why.clear();
    link.reset();
    if (entry.kind == Kind::Regular) return true;
    const QByteArray name = QByteArray::fromRawData(entry.name, qsizetype(strlen(entry.name)));
    if (entry.kind != Kind::Link) {
        EntryStatus st;
        error = FileAccess::statusAt(folderFd, name, FileAccess::Links::NoFollow, st);
        if (error != 0) return false;
        if (st.isRegular()) return true;
        if (!st.isLink()) {
            why = kindOf(st) + QStringLiteral(", not a file");
            return false;
        }
    }
    const std::optional<EntryStatus> file = EntryIdentity::follow(folderFd, name, &error);
    if (!file) return false;
    if (!file->isRegular()) {
        why = QStringLiteral("a link to ") + kindOf(*file) + QStringLiteral(", not to a file");
        return false;
    }
    link = file;
    return true;
}

// Why a link the system cannot follow is left out.
QString linkReason(int error) {
    return (error == ENOENT ? QStringLiteral("a link that leads nowhere: ")
                            : QStringLiteral("a link that cannot be followed: ")) +
           PlatformError::systemReason(error);
}

struct Listing {
    QStringList entries;
    QStringList unlisted;
    QList<FileList::PassedOver> passedOver;
    QList<FileList::Link> links;
    QSet<QByteArray> names;
};

// Reads the folder once, to the end, by its path or, when held is given,
// through that held folder; throws PlatformError when it cannot. Stops at
// once, with Interruption::Stopped, when a signal is noted.
Listing readFolder(const HeldFolder* held, const QString& folder, const QString& pattern) {
    const NameRule rule(pattern);
    std::vector<FileNameOrder::Key> keys;
    std::vector<std::pair<FileNameOrder::Key, FileList::PassedOver>> passedOver;
    Listing listing;
    const auto visit = [&](int entryFolder, const DirectoryEntry::Listed& entry) {
        Interruption::stopIfCaught();
        const QByteArray raw = QByteArray::fromRawData(entry.name, qsizetype(strlen(entry.name)));
        listing.names.insert(QByteArray(entry.name));
        const QString name = QFile::decodeName(raw);
        if (!rule.matches(name)) return true;
        int error = 0;
        QString why;
        std::optional<EntryStatus> link;
        if (!isRegularFile(entryFolder, entry, error, why, link)) {
            // Named once, with what it is, so that the count's reason is not
            // the only word of it.
            if (error != 0) why = linkReason(error);
            passedOver.push_back({FileNameOrder::key(name), {QByteArray(entry.name), why}});
            return true;
        }
        if (ShownName::roundTrips(raw)) {
            keys.push_back(FileNameOrder::key(name));
            if (link) listing.links.push_back({name, *link});
        } else {
            listing.unlisted.push_back(ShownName::ofBytes(raw));
        }
        return true;
    };
    if (held) {
        DirectoryEntry::forEachIn(*held, folder, visit);
    } else {
        DirectoryEntry::forEachIn(QFile::encodeName(folder), visit);
    }
    listing.entries = FileNameOrder::sorted(std::move(keys));
    listing.unlisted.sort();
    // Names that are not valid UTF-8 can come out as one text: their bytes decide.
    std::sort(passedOver.begin(), passedOver.end(), [](const auto& a, const auto& b) {
        if (FileNameOrder::less(a.first, b.first)) return true;
        if (FileNameOrder::less(b.first, a.first)) return false;
        return a.second.name < b.second.name;
    });
    for (auto& p : passedOver) listing.passedOver.push_back(std::move(p.second));
    return listing;
}

// Whether the folder can be listed and its files opened: without search
// permission a folder can be read, but none of its files opened.
bool listable(HeldFolder* held, const QString& folder) {
    if (!held) {
        const QFileInfo info(folder);
        return info.isDir() && info.isReadable() && info.isExecutable();
    }
    return held->mayList();
}

// The folder's listing, or nothing (and readable false, with the system's
// reason where it gave one) when it cannot be read.
Listing listFolder(HeldFolder* held, const QString& folder, const QString& pattern, bool& readable,
                   QString* reason = nullptr) {
    readable = listable(held, folder);
    if (!readable) {
        if (held && reason) *reason = PlatformError::systemReason(held->error());
        return {};
    }
    try {
        return readFolder(held, folder, pattern);
    } catch (const PlatformError& e) {
        // A folder read only in part would give other frame indices than it holds.
        readable = false;
        if (reason) *reason = e.reason();
        return {};
    }
}

}  // namespace

FileList::FileList() : pattern_(QStringLiteral("*")) {}

FileList::~FileList() = default;

int FileList::folderFd() const { return heldFolder_ ? heldFolder_->fd() : -1; }

void FileList::setFolder(const QString& folder) {
    heldFolder_.reset();
    held_ = false;
    folder_ = folder;
    reread();
}

void FileList::openFolder(const QString& folder) {
    heldFolder_.reset();
    folder_ = folder;
    held_ = true;
    // One descriptor for the folder, its listing and its frames' opens: a run
    // needs no more descriptors than one that reads by path.
    heldFolder_ = std::make_unique<HeldFolder>(QFile::encodeName(folder));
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
    unreadableReason_.clear();
    Listing listing;
    // A folder that could not be opened to be held is as unreadable as one
    // that cannot be read by its path.
    if (held_ && (!heldFolder_ || !heldFolder_->isOpen())) {
        readable_ = false;
        if (heldFolder_ && heldFolder_->error() != 0)
            unreadableReason_ = PlatformError::systemReason(heldFolder_->error());
    } else if (!folder_.isEmpty()) {
        listing = listFolder(held_ ? heldFolder_.get() : nullptr, folder_, pattern_, readable_,
                             &unreadableReason_);
    }
    entries_ = std::move(listing.entries);
    unlisted_ = std::move(listing.unlisted);
    passedOver_ = std::move(listing.passedOver);
    links_ = std::move(listing.links);
    names_ = std::move(listing.names);
}

QStringList FileList::read(const QString& folder, const QString& pattern, bool* readable) {
    bool ok = true;
    Listing listing = listFolder(nullptr, folder, pattern, ok);
    if (readable) *readable = ok;
    return std::move(listing.entries);
}

bool FileList::matches(const QString& name, const QString& pattern) {
    return NameRule(pattern).matches(name);
}

bool FileList::isEntry(int folderFd, const DirectoryEntry::Listed& entry, const QString& pattern) {
    if (!matches(QFile::decodeName(entry.name), pattern)) return false;
    int error = 0;
    QString why;
    std::optional<EntryStatus> link;
    return isRegularFile(folderFd, entry, error, why, link);
}
