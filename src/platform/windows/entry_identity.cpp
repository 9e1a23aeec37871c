// SPDX-License-Identifier: MIT
#include "platform/entry_identity.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/temporary_names.h"
#include "platform/windows/win_system.h"

// What the system tells of names and folders for the identity rule. A name in
// a folder held open is looked up by the folder's path as the system has it
// now (Windows has no calls relative to a folder's handle in its Win32 API).

namespace {

// Reads the folder through a handle of its own, so that a listing of the held
// folder in progress is left where it is.
int readNames(int folder, const std::function<bool(const QByteArray& name)>& visit) {
    int error = 0;
    const std::wstring path = win::folderPath(folder, &error);
    if (path.empty()) return error;
    const HANDLE handle = win::openFolder(path);
    if (handle == INVALID_HANDLE_VALUE) return win::lastErrno();
    error =
        win::listFolder(handle, [&](const QByteArray& name, DWORD, DWORD) { return visit(name); });
    win::calls().closeHandle(handle);
    return error;
}

QByteArray probeName() {
    QByteArray name(".tessarine-case-");
    for (int i = 0; i < 8; ++i) name += char('a' + QRandomGenerator::system()->bounded(26));
    return name;
}

// Whether path is a regular file that holds exactly words.
bool holds(const std::wstring& path, const QByteArray& words) {
    const HANDLE handle =
        win::calls().createFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    char read[64];
    DWORD got = 0;
    EntryStatus status;
    const bool ok = win::statusOfHandle(handle, status) == 0 && status.isRegular() &&
                    win::calls().readFile(handle, read, sizeof read, &got, nullptr);
    win::calls().closeHandle(handle);
    return ok && qsizetype(got) == words.size() && QByteArray(read, qsizetype(got)) == words;
}

}  // namespace

EntryIdentity::EntryIdentity(const QByteArray& folderPath, const QByteArray& name)
    : name_(name), shown_(QFile::decodeName(folderPath + '/' + name)) {
    const HANDLE handle = win::openToLook(win::systemPath(folderPath), true);
    if (handle == INVALID_HANDLE_VALUE) return;
    EntryStatus folder;
    if (win::statusOfHandle(handle, folder) != 0 || !folder.isFolder()) {
        win::calls().closeHandle(handle);
        return;
    }
    const int fd = win::descriptorOf(handle);
    if (fd < 0) return;
    folder_ = fd;
    ownsFolder_ = true;
    folderStatus_ = folder;
    EntryStatus status;
    if (FileAccess::statusAt(fd, name, FileAccess::Links::NoFollow, status) == 0) status_ = status;
}

EntryIdentity::~EntryIdentity() {
    if (ownsFolder_) FileAccess::closeReadOnly(folder_);
}

std::optional<EntryStatus> EntryIdentity::lookUp(int folder, const QByteArray& name,
                                                 const QString& shown) {
    EntryStatus status;
    const int error = FileAccess::statusAt(folder, name, FileAccess::Links::NoFollow, status);
    if (error == 0) return status;
    if (error == ENOENT) return std::nullopt;
    throw PlatformError(shown, PlatformError::systemReason(error));
}

std::optional<EntryStatus> EntryIdentity::follow(int folder, const QByteArray& name, int* error) {
    EntryStatus status;
    const int failed = FileAccess::statusAt(folder, name, FileAccess::Links::Follow, status);
    if (failed == 0) return status;
    if (error) *error = failed;
    return std::nullopt;
}

EntryStatus EntryIdentity::statusOf(int folder, const QString& shown) {
    EntryStatus status;
    if (const int error = FileAccess::statusOfOpen(folder, status)) {
        throw PlatformError(shown, PlatformError::systemReason(error));
    }
    return status;
}

std::pair<bool, bool> EntryIdentity::listed(int folder, const QByteArray& a, const QByteArray& b,
                                            const QString& shown) {
    std::pair<bool, bool> found{false, false};
    const int error = readNames(folder, [&](const QByteArray& name) {
        found.first = found.first || a == name;
        found.second = found.second || b == name;
        return !(found.first && found.second);
    });
    if (error != 0) throw PlatformError(shown, PlatformError::systemReason(error));
    return found;
}

// Asked where the folder held open is now, whatever its old path leads to;
// errors name it there.
std::optional<bool> EntryIdentity::tellsCaseApart(int folder, const QString&) {
    int error = 0;
    const std::wstring path = win::folderPath(folder, &error);
    if (path.empty()) return std::nullopt;
    return tellsCaseApart(QFile::decodeName(win::facePath(path)));
}

std::optional<bool> EntryIdentity::tellsCaseApart(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    const std::wstring base = win::systemPath(path) + L"\\";
    // Windows folders ignore letter case unless marked otherwise (WSL's
    // per-folder flag); a file of this process's own asks the folder itself.
    const Interruption::Hold hold;
    for (int attempt = 0; attempt < TemporaryNames::attempts; ++attempt) {
        const QByteArray lowerName = probeName();
        const std::wstring lower = base + win::wide(lowerName);
        const HANDLE handle =
            win::calls().createFile(lower.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
        if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
        const QByteArray words = probeName();
        DWORD wrote = 0;
        const bool written = win::calls().writeFile(handle, words.constData(), DWORD(words.size()),
                                                    &wrote, nullptr) &&
                             qsizetype(wrote) == words.size();
        const bool closed = win::calls().closeHandle(handle) != 0;
        const std::wstring upper = base + win::wide(lowerName.toUpper());
        const bool same = holds(upper, words);
        if (!win::calls().deleteFile(lower.c_str())) {
            throw PlatformError(win::shown(lower),
                                QStringLiteral("cannot remove this hidden file, made to find out "
                                               "whether the folder tells letter case apart: ") +
                                    PlatformError::systemReason(win::lastErrno()));
        }
        if (!written || !closed) return std::nullopt;
        return !same;
    }
    return std::nullopt;
}
