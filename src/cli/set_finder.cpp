// SPDX-License-Identifier: MIT
#include "cli/set_finder.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/file_access.h"
#include "platform/file_list.h"
#include "platform/file_name_order.h"
#include "platform/platform_error.h"
#include "sheet/sheet_layout.h"

// Stops at the first frame found: finding the sets costs a few directory
// reads, not a full listing of every set.
bool SetFinder::isSet(const QByteArray& folder) {
    if (!FileAccess::mayList(folder)) return true;
    bool found = false;
    try {
        DirectoryEntry::forEachIn(
            folder, [&found](int folderFd, const DirectoryEntry::Listed& entry) {
                EntryStatus st;
                found = FileList::matches(QFile::decodeName(entry.name), framePattern) &&
                        FileAccess::statusAt(folderFd, entry.name, FileAccess::Links::Follow, st) ==
                            0 &&
                        st.isRegular();
                return !found;
            });
    } catch (const PlatformError&) {
        // A folder that cannot be read to the end is a set too: its own
        // listing will say why.
        return true;
    }
    return found;
}

namespace {

// What an entry of ROOT that is no folder is, for the report.
QString notAFolder(const EntryStatus& st) {
    switch (st.kind) {
        case EntryStatus::Kind::Regular:
            return QStringLiteral("a file, not a folder");
        case EntryStatus::Kind::Fifo:
            return QStringLiteral("a FIFO, not a folder");
        case EntryStatus::Kind::Socket:
            return QStringLiteral("a socket, not a folder");
        case EntryStatus::Kind::Device:
            return QStringLiteral("a device, not a folder");
        default:
            return QStringLiteral("not a folder");
    }
}

}  // namespace

QList<QByteArray> SetFinder::findSets(const QString& root, const QString& outDir,
                                      QList<CommandLine::PassedOver>* passedOver) {
    const QByteArray rootBytes = QFile::encodeName(root);
    QList<QByteArray> entries;
    try {
        DirectoryEntry::forEachIn(rootBytes, [&entries](int, const DirectoryEntry::Listed& entry) {
            entries.push_back(QByteArray(entry.name));
            return true;
        });
    } catch (const PlatformError& e) {
        throw PlatformError(root, QStringLiteral("cannot read the folder: ") + e.reason());
    }
    EntryStatus out;
    const bool outExists =
        FileAccess::status(QFile::encodeName(outDir), FileAccess::Links::Follow, out) == 0;

    enum class Kind { Set, NoFrames, OutDir, NoFolder };
    struct Found {
        FileNameOrder::Key key;
        QByteArray raw;
        Kind kind;
        QString reason = {};  // what a NoFolder entry is
    };
    std::vector<Found> found;
    for (const QByteArray& name : entries) {
        if (name.startsWith('.')) continue;
        const QByteArray path = rootBytes + '/' + name;
        EntryStatus st;
        if (const int error = FileAccess::status(path, FileAccess::Links::Follow, st)) {
            // A link whose folder may not be looked up is tried as a set, as
            // a folder that may not be read is: its own listing says why.
            // One that leads nowhere is no folder.
            if (error != ENOENT && error != ENOTDIR) {
                found.push_back({FileNameOrder::key(QFile::decodeName(name)), name, Kind::Set});
            } else {
                found.push_back({FileNameOrder::key(QFile::decodeName(name)), name, Kind::NoFolder,
                                 QStringLiteral("a link that leads nowhere: ") +
                                     PlatformError::systemReason(error)});
            }
            continue;
        }
        if (!st.isFolder()) {
            // Named once, with what it is: nothing in ROOT is left out unsaid.
            found.push_back({FileNameOrder::key(QFile::decodeName(name)), name, Kind::NoFolder,
                             notAFolder(st)});
            continue;
        }
        const bool set = isSet(path);
        if (outExists && st.device == out.device && st.inode == out.inode) {
            // OUTDIR is never a set; one that would be one is named.
            if (set)
                found.push_back({FileNameOrder::key(QFile::decodeName(name)), name, Kind::OutDir});
            continue;
        }
        found.push_back(
            {FileNameOrder::key(QFile::decodeName(name)), name, set ? Kind::Set : Kind::NoFrames});
    }
    // Names that are not valid UTF-8 can come out as one text: their bytes decide.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (FileNameOrder::less(a.key, b.key)) return true;
        if (FileNameOrder::less(b.key, a.key)) return false;
        return a.raw < b.raw;
    });
    QList<QByteArray> sets;
    sets.reserve(qsizetype(found.size()));
    for (Found& f : found) {
        if (f.kind == Kind::Set) {
            sets.push_back(std::move(f.raw));
        } else if (passedOver) {
            passedOver->push_back(
                {std::move(f.raw), f.kind == Kind::OutDir ? QStringLiteral("is OUTDIR")
                                   : f.kind == Kind::NoFolder
                                       ? f.reason
                                       : QStringLiteral("holds no %1 frames").arg(framePattern)});
        }
    }
    return sets;
}
