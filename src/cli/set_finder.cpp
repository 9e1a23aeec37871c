// SPDX-License-Identifier: MIT
#include "cli/set_finder.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/file_access.h"
#include "platform/file_list.h"
#include "platform/file_name_order.h"
#include "platform/helper_threads.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "sheet/sheet_layout.h"

// Stops at the first frame found: finding the sets costs a few directory
// reads, not a full listing of every set.
bool SetFinder::isSet(const QByteArray& folder) {
    if (!FileAccess::mayList(folder)) return true;
    bool found = false;
    try {
        DirectoryEntry::forEachIn(folder,
                                  [&found](int folderFd, const DirectoryEntry::Listed& entry) {
                                      found = FileList::isEntry(folderFd, entry, framePattern);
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

// The entries of ROOT as the system names them, in the order it lists them.
QList<QByteArray> entriesOf(const QString& root, const QByteArray& rootBytes) {
    QList<QByteArray> entries;
    try {
        DirectoryEntry::forEachIn(rootBytes, [&entries](int, const DirectoryEntry::Listed& entry) {
            entries.push_back(QByteArray(entry.name));
            return true;
        });
    } catch (const PlatformError& e) {
        throw PlatformError(root, QStringLiteral("cannot read the folder: ") + e.reason());
    }
    return entries;
}

// One entry of ROOT, not hidden, and what it is to the batch.
struct Found {
    enum class Kind { Set, NoFrames, OutDir, NoFolder };
    FileNameOrder::Key key;
    QByteArray raw;
    Kind kind;
    QString reason = {};  // what a NoFolder entry is
};

// OUTDIR as the system has it, when it exists already.
std::optional<EntryStatus> outDirStatus(const QString& outDir) {
    EntryStatus out;
    if (FileAccess::status(QFile::encodeName(outDir), FileAccess::Links::Follow, out) != 0) {
        return std::nullopt;
    }
    return out;
}

// What the entry name of ROOT is; nothing for OUTDIR when it would be no set.
std::optional<Found> classify(const QByteArray& rootBytes, const QByteArray& name,
                              const std::optional<EntryStatus>& out) {
    using Kind = Found::Kind;
    const FileNameOrder::Key key = FileNameOrder::key(QFile::decodeName(name));
    const QByteArray path = rootBytes + '/' + name;
    EntryStatus st;
    if (const int error = FileAccess::status(path, FileAccess::Links::Follow, st)) {
        // A link whose folder may not be looked up is tried as a set, as
        // a folder that may not be read is: its own listing says why.
        // One that leads nowhere is no folder.
        if (error != ENOENT && error != ENOTDIR) return Found{key, name, Kind::Set};
        return Found{
            key, name, Kind::NoFolder,
            QStringLiteral("a link that leads nowhere: ") + PlatformError::systemReason(error)};
    }
    // Named once, with what it is: nothing in ROOT is left out unsaid.
    if (!st.isFolder()) return Found{key, name, Kind::NoFolder, notAFolder(st)};
    const bool set = SetFinder::isSet(path);
    if (out && st.device == out->device && st.inode == out->inode) {
        // OUTDIR is never a set; one that would be one is named.
        if (set) return Found{key, name, Kind::OutDir};
        return std::nullopt;
    }
    return Found{key, name, set ? Kind::Set : Kind::NoFrames};
}

// Names that are not valid UTF-8 can come out as one text: their bytes decide.
void sortInFileNameOrder(std::vector<Found>& found) {
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (FileNameOrder::less(a.key, b.key)) return true;
        if (FileNameOrder::less(b.key, a.key)) return false;
        return a.raw < b.raw;
    });
}

// Why an entry that is no set is passed over.
QString passedOverReason(const Found& f) {
    switch (f.kind) {
        case Found::Kind::OutDir:
            return QStringLiteral("is OUTDIR");
        case Found::Kind::NoFolder:
            return f.reason;
        default:
            return QStringLiteral("holds no %1 frames").arg(framePattern);
    }
}

// Fewer entries than this a thread are looked into by the threads already there.
constexpr qsizetype entriesPerThread = 8;

// Every name classified, by the calling thread and up to threads - 1 more:
// each takes the next name not taken, and the first failure is rethrown once
// all have finished.
std::vector<std::optional<Found>> classifyAll(const QByteArray& rootBytes,
                                              const QList<QByteArray>& names,
                                              const std::optional<EntryStatus>& out, int threads) {
    std::vector<std::optional<Found>> found(std::size_t(names.size()));
    std::atomic<qsizetype> next = 0;
    std::mutex failing;
    std::exception_ptr failure;
    const auto work = [&] {
        for (qsizetype i = next++; i < names.size(); i = next++) {
            try {
                found[std::size_t(i)] = classify(rootBytes, names[i], out);
            } catch (...) {
                const std::lock_guard lock(failing);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    const qsizetype helpers =
        HelperThreads::available()
            ? std::min<qsizetype>(threads, names.size() / entriesPerThread) - 1
            : 0;
    std::vector<std::thread> running;
    if (helpers > 0) {
        // Started while the signals are held, the helpers hold them all
        // along: a stopping signal stays the caller's to note. Threads that
        // cannot be had, or started so, leave the work to the ones there are.
        try {
            const Interruption::Hold hold;
            for (qsizetype k = 0; k < helpers; ++k) running.emplace_back(work);
        } catch (const PlatformError&) {
        } catch (const std::system_error&) {
        }
    }
    work();
    for (std::thread& t : running) t.join();
    if (failure) std::rethrow_exception(failure);
    return found;
}

}  // namespace

QList<QByteArray> SetFinder::findSets(const QString& root, const QString& outDir,
                                      QList<CommandLine::PassedOver>* passedOver, int threads) {
    const QByteArray rootBytes = QFile::encodeName(root);
    QList<QByteArray> entries = entriesOf(root, rootBytes);
    const std::optional<EntryStatus> out = outDirStatus(outDir);
    entries.removeIf([](const QByteArray& name) { return name.startsWith('.'); });
    std::vector<Found> found;
    for (std::optional<Found>& f : classifyAll(rootBytes, entries, out, threads)) {
        if (f) found.push_back(std::move(*f));
    }
    sortInFileNameOrder(found);
    QList<QByteArray> sets;
    sets.reserve(qsizetype(found.size()));
    for (Found& f : found) {
        if (f.kind == Found::Kind::Set) {
            sets.push_back(std::move(f.raw));
        } else if (passedOver) {
            passedOver->push_back({std::move(f.raw), passedOverReason(f)});
        }
    }
    return sets;
}
