// SPDX-License-Identifier: MIT
#include "platform/atomic_file.h"

#include <QFile>

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/file_access.h"
#include "platform/file_metadata.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/target_folder.h"
#include "platform/temporary_names.h"
#include "platform/windows/win_system.h"

// The Windows way of the same steps: the new file is created under its hidden
// temporary name and marked for deletion at once (FileDispositionInfo), so
// that until it is committed it goes with its handle, as an unnamed file does
// on Linux, whatever ends the process. prepare() flushes it (FlushFileBuffers);
// giveTemporaryName() lifts the mark and closes it, which reports what the
// file system held back; the renames are MoveFileExW's, written through, and
// for a file that keeps its old target ReplaceFileW's, with the old file under
// a backup name. A folder cannot be flushed on Windows: the renames are
// written through instead, and syncFolder() has nothing left to do.
//
// The new file is not locked: while it is marked for deletion no one can open
// it, and a leftover of a killed save (named, and unmarked) is one that can be
// opened for deletion with no sharing at all.

namespace {

bool setDeleteOnClose(int fd, bool remove) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = remove ? TRUE : FALSE;
    return win::calls().setFileInformationByHandle(win::handleOf(fd), FileDispositionInfo, &info,
                                                   sizeof info) != 0;
}

std::wstring pathOrEmpty(int folder, const QByteArray& name) {
    int error = 0;
    return win::pathIn(folder, name, &error);
}

// Refuses at once a target that could not be replaced, and tells whether it
// exists.
bool judgeTarget(const QString& path, int folder, const QByteArray& name) {
    if (name.isEmpty() || name == "." || name == "..") {
        throw PlatformError(path, QStringLiteral("is a folder"));
    }
    bool exists = false;
    EntryStatus status;
    const int error = FileAccess::statusAt(folder, name, FileAccess::Links::Follow, status);
    if (error == 0) {
        if (status.isFolder()) throw PlatformError(path, QStringLiteral("is a folder"));
        if (!status.isRegular()) {
            throw PlatformError(path, QStringLiteral("is not a regular file"));
        }
        // A file marked read-only is not replaced, as on POSIX one its owner
        // made read-only is not.
        if ((status.mode & 0222) == 0) {
            throw PlatformError(
                path, QStringLiteral("cannot be replaced: ") + PlatformError::systemReason(EACCES));
        }
        exists = true;
    } else if (error != ENOENT) {
        throw PlatformError(path, PlatformError::systemReason(error));
    }
    DWORD nameMax = 0;
    if (win::calls().getVolumeInformationByHandle(win::handleOf(folder), nullptr, 0, nullptr,
                                                  &nameMax, nullptr, nullptr, 0) &&
        nameMax > 0) {
        const qsizetype length = qsizetype(win::wide(name).size());
        if (length + TemporaryNames::addedLength > qsizetype(nameMax)) {
            throw PlatformError(path,
                                QStringLiteral("File name too long: %1 characters, where %2 can "
                                               "be written")
                                    .arg(length)
                                    .arg(qsizetype(nameMax) - TemporaryNames::addedLength));
        }
    }
    return exists;
}

}  // namespace

AtomicFile::AtomicFile(const QString& path) : AtomicFile(path, -1) {}

AtomicFile::AtomicFile(const QString& path, int folder) : path_(path) {
    try {
        TargetFolder target(path, folder);
        name_ = target.name();
        folderName_ = target.folderPath();
        folder_ = target.release();
        EntryStatus folderStatus;
        if (const int error = FileAccess::statusOfOpen(folder_, folderStatus)) {
            throw PlatformError(path, PlatformError::systemReason(error));
        }
        folderDevice_ = folderStatus.device;
        folderInode_ = folderStatus.inode;
        const bool exists = judgeTarget(path, folder_, name_);
        openNamedFile(0);
        holdNewFile();
        if (exists) {
            try {
                FileMetadata::carryOver(folder_, name_, EntryStatus{}, fd_);
            } catch (const PlatformError& e) {
                fail(e.reason());
            }
        }
    } catch (...) {
        discard();
        if (folder_ >= 0) FileAccess::closeReadOnly(folder_);
        throw;
    }
}

AtomicFile::~AtomicFile() {
    discard();
    if (folder_ >= 0) FileAccess::closeReadOnly(folder_);
}

void AtomicFile::openNamedFile(unsigned) {
    for (int attempt = 0; attempt < TemporaryNames::attempts; ++attempt) {
        const QByteArray candidate = TemporaryNames::make(name_);
        int error = 0;
        const std::wstring where = win::pathIn(folder_, candidate, &error);
        if (where.empty()) throw PlatformError(path_, PlatformError::systemReason(error));
        // Read and delete shared, so that the renames (which open it to
        // delete its name) and ReplaceFileW (which reads it) may.
        const HANDLE handle = win::calls().createFile(where.c_str(), GENERIC_WRITE | DELETE,
                                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            fd_ = win::descriptorOf(handle, _O_WRONLY);
            if (fd_ < 0) throw PlatformError(path_, PlatformError::systemReason(errno));
            temporary_ = candidate;
            return;
        }
        const DWORD why = GetLastError();
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) {
            throw PlatformError(path_, PlatformError::systemReason(win::errnoOf(why)));
        }
    }
    throw PlatformError(path_, QStringLiteral("no temporary name beside it is free"));
}

void AtomicFile::holdNewFile() {
    // Deleted with its handle until it is named for good.
    if (!setDeleteOnClose(fd_, true)) fail(PlatformError::systemReason(win::lastErrno()));
    unnamed_ = true;
}

void AtomicFile::giveTemporaryName() {
    if (!unnamed_) return;
    if (!setDeleteOnClose(fd_, false)) fail(PlatformError::systemReason(win::lastErrno()));
    unnamed_ = false;
    const int closed = win::closeDescriptor(fd_);
    fd_ = -1;
    if (closed != 0) fail(PlatformError::systemReason(closed));
}

EntryIdentity AtomicFile::target() const { return EntryIdentity(folder_, name_, path_); }

void AtomicFile::write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    const HANDLE handle = win::handleOf(fd_);
    while (left > 0) {
        DWORD wrote = 0;
        const DWORD ask = left > 0x40000000 ? 0x40000000 : DWORD(left);
        if (!win::calls().writeFile(handle, data, ask, &wrote, nullptr)) {
            fail(PlatformError::systemReason(win::lastErrno()));
        }
        if (wrote == 0) {
            fail(QStringLiteral("only %1 of %2 bytes written")
                     .arg(bytes.size() - left)
                     .arg(bytes.size()));
        }
        data += wrote;
        left -= qsizetype(wrote);
    }
}

void AtomicFile::prepare() {
    if (step_ != Step::Writing) return;
    if (!win::calls().flushFileBuffers(win::handleOf(fd_)))
        fail(PlatformError::systemReason(win::lastErrno()));
    step_ = Step::Prepared;
}

// Every write goes to the system's cache at once; FlushFileBuffers sends it out.
void AtomicFile::startWriteback() {}

void AtomicFile::commit() {
    prepare();
    giveTemporaryName();
    if (const int error = renameOntoTarget()) fail(PlatformError::systemReason(error));
    syncFolder();
}

void AtomicFile::save(const QString& path, const QByteArray& bytes) {
    AtomicFile file(path);
    file.write(bytes);
    file.commit();
}

int AtomicFile::renameOntoTarget() noexcept {
    const std::wstring from = pathOrEmpty(folder_, temporary_);
    const std::wstring to = pathOrEmpty(folder_, name_);
    if (from.empty() || to.empty()) return ENOENT;
    const int error = win::whileHeld(
        [&from, &to] {
            if (win::calls().moveFileEx(from.c_str(), to.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                return 0;
            }
            return win::renameError(from, to);
        },
        path_, notice_);
    if (error != 0) return error;
    temporary_.clear();
    step_ = Step::Committed;
    return 0;
}

int AtomicFile::renameKeepingTarget() noexcept {
    const std::wstring to = pathOrEmpty(folder_, name_);
    if (to.empty()) return ENOENT;
    if (win::calls().getFileAttributes(to.c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
        // Nothing to keep: a plain rename, undone by removing what it made.
        const int error = renameOntoTarget();
        created_ = error == 0;
        return error;
    }
    const std::wstring from = pathOrEmpty(folder_, temporary_);
    if (from.empty()) return ENOENT;
    // A file system (or a share) that cannot replace with a backup: the old
    // file renamed aside, and back should the rename fail.
    const auto moveAsideAndRename = [this, &to]() noexcept -> int {
        const int aside = moveTargetAside();
        if (aside == ENOENT) {
            const int error = renameOntoTarget();
            created_ = error == 0;
            return error;
        }
        if (aside != 0) {
            // Held by another program, the target is told as such; anything else
            // means the old file can be kept in no way here.
            if (aside != EBUSY && aside != EACCES) {
                keepRefusal_ =
                    QStringLiteral(
                        "the file system cannot replace a file keeping the old one here, "
                        "and its old file could not be renamed aside to be kept: ") +
                    PlatformError::systemReason(aside);
            }
            return aside;
        }
        const int failed = renameOntoTarget();
        if (failed == 0) return 0;
        const std::wstring kept = pathOrEmpty(folder_, kept_);
        if (win::calls().moveFileEx(kept.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            kept_.clear();
        } else {
            keepRefusal_ = PlatformError::systemReason(failed) +
                           QStringLiteral("; its old file is kept as %1: %2")
                               .arg(ShownName::ofBytes(folderName_ + '/' + kept_),
                                    PlatformError::systemReason(win::lastErrno()));
        }
        return failed;
    };
    for (int attempt = 0; attempt < TemporaryNames::attempts; ++attempt) {
        const QByteArray backup = TemporaryNames::make(name_);
        const std::wstring kept = pathOrEmpty(folder_, backup);
        if (kept.empty()) return ENOENT;
        if (win::calls().getFileAttributes(kept.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        // One try of the replace; the old file is back under its name unless
        // it says otherwise (kept_, keepRefusal_).
        struct Try {
            const std::wstring& to;
            const std::wstring& from;
            const std::wstring& kept;
            const QByteArray& backup;
            bool unsupported = false;
        } one{to, from, kept, backup};
        const int error = win::whileHeld(
            [this, &one] {
                if (win::calls().replaceFile(one.to.c_str(), one.from.c_str(), one.kept.c_str(),
                                             REPLACEFILE_WRITE_THROUGH, nullptr, nullptr)) {
                    return 0;
                }
                const DWORD why = GetLastError();
                if (why == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
                    // The old file is under the backup name already, the new
                    // one not in its place: the old one goes back.
                    if (!win::calls().moveFileEx(one.kept.c_str(), one.to.c_str(),
                                                 MOVEFILE_WRITE_THROUGH)) {
                        kept_ = one.backup;
                        keepRefusal_ = PlatformError::systemReason(win::errnoOf(why)) +
                                       QStringLiteral("; its old file is kept as %1: %2")
                                           .arg(ShownName::ofBytes(folderName_ + '/' + kept_),
                                                PlatformError::systemReason(win::lastErrno()));
                        return win::errnoOf(why);
                    }
                } else if (why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_PARAMETER ||
                           why == ERROR_INVALID_FUNCTION || why == ERROR_CALL_NOT_IMPLEMENTED) {
                    one.unsupported = true;
                    return ENOSYS;
                }
                SetLastError(why);
                return win::renameError(one.from, one.to);
            },
            path_, notice_);
        if (one.unsupported) return moveAsideAndRename();
        if (error == 0) {
            kept_ = backup;
            temporary_.clear();
            step_ = Step::Committed;
        }
        return error;
    }
    return EEXIST;
}

int AtomicFile::moveTargetAside() noexcept {
    const std::wstring to = pathOrEmpty(folder_, name_);
    if (to.empty()) return ENOENT;
    for (int attempt = 0; attempt < TemporaryNames::attempts; ++attempt) {
        const QByteArray candidate = TemporaryNames::make(name_);
        const std::wstring kept = pathOrEmpty(folder_, candidate);
        if (kept.empty()) return ENOENT;
        const int error = win::whileHeld(
            [&to, &kept] {
                // Without MOVEFILE_REPLACE_EXISTING the move never lands on
                // another file.
                if (win::calls().moveFileEx(to.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) {
                    return 0;
                }
                const DWORD why = GetLastError();
                if (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS) return EEXIST;
                SetLastError(why);
                return win::renameError(to, kept);
            },
            path_, notice_);
        if (error == EEXIST) continue;
        if (error == 0) kept_ = candidate;
        return error;
    }
    return EEXIST;
}

QString AtomicFile::restoreTarget() noexcept {
    const std::wstring to = pathOrEmpty(folder_, name_);
    if (!kept_.isEmpty()) {
        const std::wstring kept = pathOrEmpty(folder_, kept_);
        if (win::calls().moveFileEx(kept.c_str(), to.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            kept_.clear();
            return {};
        }
        return QStringLiteral("; %1 is in place already, its old file is kept as %2: %3")
            .arg(ShownName::of(path_), ShownName::ofBytes(folderName_ + '/' + kept_),
                 PlatformError::systemReason(win::lastErrno()));
    }
    if (created_) {
        created_ = false;
        if (!win::calls().deleteFile(to.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            return QStringLiteral("; %1 is in place already and could not be removed: %2")
                .arg(ShownName::of(path_), PlatformError::systemReason(win::lastErrno()));
        }
        return {};
    }
    return QStringLiteral("; %1 is in place already").arg(ShownName::of(path_));
}

QString AtomicFile::dropKept() noexcept {
    if (kept_.isEmpty()) return {};
    const QByteArray kept = std::exchange(kept_, QByteArray());
    const std::wstring where = pathOrEmpty(folder_, kept);
    if (!win::calls().deleteFile(where.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return QStringLiteral("%1 is in place, but its old file %2 could not be removed: %3")
            .arg(ShownName::of(path_), ShownName::ofBytes(folderName_ + '/' + kept),
                 PlatformError::systemReason(win::lastErrno()));
    }
    return {};
}

QList<QByteArray> AtomicFile::folderNames() const {
    int error = 0;
    const std::wstring where = win::folderPath(folder_, &error);
    if (where.empty()) throw PlatformError(path_, PlatformError::systemReason(error));
    const HANDLE listing = win::openFolder(where);
    if (listing == INVALID_HANDLE_VALUE) {
        throw PlatformError(path_, PlatformError::systemReason(win::lastErrno()));
    }
    QList<QByteArray> names;
    error = win::listFolder(listing, [&](const QByteArray& name, DWORD, DWORD) {
        names.push_back(name);
        return true;
    });
    win::calls().closeHandle(listing);
    if (error != 0) throw PlatformError(path_, PlatformError::systemReason(error));
    return names;
}

void AtomicFile::removeLeftovers(const QList<QByteArray>& folderNames) {
    for (const QByteArray& name : folderNames) {
        if (name == temporary_ || !TemporaryNames::isOf(name, name_)) continue;
        const std::wstring where = pathOrEmpty(folder_, name);
        // Opened with no sharing at all: a running save's file, or one that
        // anyone else holds, cannot be; a link is opened itself, not followed.
        const HANDLE handle =
            win::calls().createFile(where.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        EntryStatus status;
        const bool regular = win::statusOfHandle(handle, status) == 0 && status.isRegular();
        FILE_DISPOSITION_INFO info{};
        info.DeleteFile = TRUE;
        if (regular && !win::calls().setFileInformationByHandle(handle, FileDispositionInfo, &info,
                                                                sizeof info)) {
            const int error = win::lastErrno();
            win::calls().closeHandle(handle);
            throw PlatformError(
                path_, QStringLiteral("the leftover file %1 beside it could not "
                                      "be removed: %2")
                           .arg(ShownName::ofBytes(name), PlatformError::systemReason(error)));
        }
        win::calls().closeHandle(handle);
    }
}

void AtomicFile::syncFolder() {}

void AtomicFile::fail(const QString& reason) { throw PlatformError(path_, reason + discard()); }

QString AtomicFile::discard() noexcept {
    QString left;
    if (fd_ >= 0) {
        // Still marked for deletion, it goes with its handle.
        win::closeDescriptor(fd_);
        fd_ = -1;
        if (unnamed_) temporary_.clear();
        unnamed_ = false;
    }
    if (!temporary_.isEmpty()) {
        const std::wstring where = pathOrEmpty(folder_, temporary_);
        if (!win::calls().deleteFile(where.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            left = QStringLiteral("; the temporary file %1 beside it could not be removed: %2")
                       .arg(ShownName::ofBytes(temporary_),
                            PlatformError::systemReason(win::lastErrno()));
        }
        temporary_.clear();
    }
    return left;
}
