// SPDX-License-Identifier: MIT
#include "output/output_rules.h"

#include <QFile>

#include <fcntl.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/directory_entry.h"
#include "platform/file_list.h"
#include "platform/platform_error.h"

namespace {

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file at a save's target now, when there is one.
bool targetFile(const AtomicFile& file, struct stat& st) {
    return fstatat(file.folder(), file.targetName().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool OutputRules::sameFile(const QString& a, const QString& b) {
    return DirectoryEntry(a).sameAs(DirectoryEntry(b));
}

bool OutputRules::sameFile(const AtomicFile& a, const AtomicFile& b) {
    if (a.folderDevice() == b.folderDevice() && a.folderInode() == b.folderInode() &&
        a.targetName() == b.targetName()) {
        return true;
    }
    // One file under two names is one entry only where the file has one name
    // (a file system that ignores letter case); hard links are two entries.
    struct stat fileA{};
    struct stat fileB{};
    return targetFile(a, fileA) && targetFile(b, fileB) && sameInode(fileA, fileB) &&
           fileA.st_nlink == 1 && fileA.st_ino != 0;
}

OutputRules::OutputRules(const FileList& list) : list_(list) {
    // A folder that could not be opened has no entries to judge.
    if (list.folderFd() < 0) return;
    if (fstat(list.folderFd(), &folder_) != 0) {
        throw PlatformError(list.folder(), PlatformError::systemReason(errno));
    }
}

bool OutputRules::isFrame(const QString& output) const {
    // A folder that could not be listed has no entry to replace.
    if (list_.entries().isEmpty()) return false;
    const DirectoryEntry target(output);
    if (target.isIn(folder_)) {
        if (list_.entries().contains(QFile::decodeName(target.name()))) return true;
        // Spelled as no entry, the name may still reach one: where the file
        // system ignores letter case or folds names in other ways.
        if (target.exists()) {
            for (const QString& entry : list_.entries()) {
                if (DirectoryEntry(list_.folder() + QLatin1Char('/') + entry).sameAs(target))
                    return true;
            }
        }
    }
    const QByteArray folderPath = QFile::encodeName(list_.folder()) + '/';
    for (const QByteArray& link : DirectoryEntry::linksIn(list_.folderFd(), list_.folder())) {
        const QString entry = QFile::decodeName(link);
        if (!list_.entries().contains(entry)) continue;
        if (DirectoryEntry(QFile::decodeName(folderPath + link)).sameAs(target)) return true;
    }
    return false;
}

bool OutputRules::isFrame(const AtomicFile& output) const {
    if (list_.entries().isEmpty()) return false;
    struct stat file{};
    const bool exists = targetFile(output, file);
    if (output.folderDevice() == folder_.st_dev && output.folderInode() == folder_.st_ino) {
        const QString name = QFile::decodeName(output.targetName());
        for (const QString& entry : list_.entries()) {
            if (entry.compare(name, Qt::CaseInsensitive) != 0) continue;
            if (entry == name) return true;
            // Another spelling of the name is the same entry where the file
            // system ignores letter case: then both are one file.
            struct stat frame{};
            if (exists &&
                fstatat(list_.folderFd(), QFile::encodeName(entry).constData(), &frame,
                        AT_SYMLINK_NOFOLLOW) == 0 &&
                sameInode(frame, file)) {
                return true;
            }
        }
    }
    return exists && isLinkedFrame(file);
}

bool OutputRules::isLinkedFrame(const struct stat& file) const {
    for (const QByteArray& link : DirectoryEntry::linksIn(list_.folderFd(), list_.folder())) {
        if (!list_.entries().contains(QFile::decodeName(link))) continue;
        struct stat frame{};
        if (fstatat(list_.folderFd(), link.constData(), &frame, 0) == 0 && sameInode(frame, file))
            return true;
    }
    return false;
}

bool OutputRules::isListedNext(const QString& output) const {
    const DirectoryEntry target(output);
    return list_.readable() && target.isIn(folder_) &&
           FileList::matches(QFile::decodeName(target.name()), list_.pattern());
}
