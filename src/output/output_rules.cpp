// SPDX-License-Identifier: MIT
#include "output/output_rules.h"

#include <QFile>

#include <cerrno>

#include "platform/directory_entry.h"
#include "platform/file_list.h"
#include "platform/platform_error.h"

// Compares output paths with the frames they would be drawn from, by directory entry rather than
// by spelling. The constructor looks at the list's folder once, and both later checks use that to
// tell whether a target lies in it. The list is held by reference, so it must outlive the rules.
bool OutputRules::sameFile(const QString& a, const QString& b) {
    return DirectoryEntry(a).sameAs(DirectoryEntry(b));
}

OutputRules::OutputRules(const FileList& list) : list_(list) {
    if (stat(QFile::encodeName(list.folder()).constData(), &folder_) != 0) {
        throw PlatformError(list.folder(), PlatformError::systemReason(errno));
    }
}

bool OutputRules::isFrame(const QString& output) const {
    // A folder that could not be listed has no entry to replace.
    if (list_.entries().isEmpty()) return false;
    const DirectoryEntry target(output);
    if (target.isIn(folder_)) {
        const QString name = QFile::decodeName(target.name());
        for (const QString& entry : list_.entries()) {
            // Only names equal but for case need the costlier look: with a.bmp listed, A.bmp
            // counts only if sameAs finds one entry.
            if (entry.compare(name, Qt::CaseInsensitive) != 0) continue;
            if (entry == name) return true;
            if (DirectoryEntry(list_.folder() + QLatin1Char('/') + entry).sameAs(target))
                return true;
        }
    }
    const QByteArray folderPath = QFile::encodeName(list_.folder()) + '/';
    // Reached for targets in other folders too, since a listed link may lead out of this one.
    for (const QByteArray& link : DirectoryEntry::linksIn(QFile::encodeName(list_.folder()))) {
        const QString entry = QFile::decodeName(link);
        if (!list_.entries().contains(entry)) continue;
        if (DirectoryEntry(QFile::decodeName(folderPath + link)).sameAs(target)) return true;
    }
    return false;
}

bool OutputRules::isListedNext(const QString& output) const {
    const DirectoryEntry target(output);
    // The name alone is matched, so the output need not exist yet.
    return list_.readable() && target.isIn(folder_) &&
           FileList::matches(QFile::decodeName(target.name()), list_.pattern());
}
