// SPDX-License-Identifier: MIT
#include "output/output_rules.h"

#include <QFile>

#include <optional>

#include "platform/atomic_file.h"
#include "platform/directory_entry.h"
#include "platform/entry_identity.h"
#include "platform/file_list.h"
#include "platform/platform_error.h"

// Compares output paths with the frames they would be drawn from, by directory entry rather than
// by spelling. The constructor looks at the list's folder once, and both later checks use that to
// tell whether a target lies in it. The list is held by reference, so it must outlive the rules.
bool OutputRules::sameFile(const QString& a, const QString& b) {
    return DirectoryEntry(a).sameAs(DirectoryEntry(b));
}

bool OutputRules::sameFile(const AtomicFile& a, const AtomicFile& b) {
    return a.target().sameAs(b.target());
}

OutputRules::OutputRules(const FileList& list) : list_(list) {
    // A folder that could not be opened has no entries to judge.
    if (list.folderFd() < 0) return;
    folder_ = EntryIdentity::statusOf(list.folderFd(), list.folder());
}

bool OutputRules::isEntry(const QString& entry, const EntryIdentity& target) const {
    const QByteArray name = QFile::encodeName(entry);
    return EntryIdentity::oneEntry(
        name,
        EntryIdentity::lookUp(list_.folderFd(), name, list_.folder() + QLatin1Char('/') + entry),
        target.name(), target.status(),
        [this](const QByteArray& listed) { return list_.listed(listed); });
}

bool OutputRules::isLinkedFile(const QString& link, const EntryStatus& file,
                               const EntryIdentity& target) const {
    if (!target.exists()) return false;
    const EntryStatus& now = *target.status();
    if (file.inode != 0 && now.inode != 0 && file.links <= 1) {
        return EntryIdentity::oneFile(file, now);
    }
    // No number to go by, or a file of several names: the entry the link
    // leads to decides.
    return DirectoryEntry(list_.folder() + QLatin1Char('/') + link).identity().sameAs(target);
}

bool OutputRules::reachesAnEntry(const EntryIdentity& target) const {
    if (!target.isIn(folder_)) return false;
    if (list_.entries().contains(QFile::decodeName(target.name()))) return true;
    // Spelled as no entry, the name may still reach one: where the file
    // system ignores letter case or folds names in other ways.
    if (!target.exists()) return false;
    for (const QString& entry : list_.entries()) {
        if (isEntry(entry, target)) return true;
    }
    return false;
}

bool OutputRules::isFrame(const QString& output) const {
    // A folder that could not be listed has no entry to replace.
    if (list_.entries().isEmpty()) return false;
    const DirectoryEntry target(output);
    if (reachesAnEntry(target.identity())) return true;
    for (const FileList::Link& link : list_.links()) {
        if (isLinkedFile(link.name, link.file, target.identity())) return true;
    }
    return false;
}

bool OutputRules::isFrame(const AtomicFile& output) const {
    if (list_.entries().isEmpty()) return false;
    const EntryIdentity target = output.target();
    if (reachesAnEntry(target)) return true;
    if (!target.exists()) return false;
    // Followed afresh: a link switched since the listing leads elsewhere now.
    for (const FileList::Link& link : list_.links()) {
        const std::optional<EntryStatus> file =
            EntryIdentity::follow(list_.folderFd(), QFile::encodeName(link.name), nullptr);
        if (file && isLinkedFile(link.name, *file, target)) return true;
    }
    return false;
}

bool OutputRules::isListedNext(const QString& output) const {
    const DirectoryEntry target(output);
    // The name alone is matched, so the output need not exist yet.
    return list_.readable() && target.isIn(folder_) &&
           FileList::matches(QFile::decodeName(target.name()), list_.pattern());
}
