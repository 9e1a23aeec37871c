// SPDX-License-Identifier: MIT
// The fake file systems on Windows, through WinCalls. Its folders ignore
// letter case themselves; the fake adds the fold of Unicode form for a folder
// whose names are Folded, and the inode numbers (file indexes) that some
// file systems make up or do not keep.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/windows/win_calls.h"
#include "support/fake_file_system.h"

namespace fixtures {

struct FakeFileSystem::Installed {
    QString folder;  // with '/', no long-path prefix
    Names names;
    Inodes inodes;
    // The name each open handle inside the folder was asked by.
    std::map<HANDLE, QString> asked;
    std::optional<WinCalls::Replacement> replacement;
};

namespace {

FakeFileSystem::Installed* active = nullptr;

QString foldedByTheFake(const QString& name) {
    return name.normalized(QString::NormalizationForm_D).toUpper();
}

// The path as the face gives it, and whether it lies in the folder.
QString plain(LPCWSTR path) {
    QString text = QString::fromWCharArray(path);
    if (text.startsWith(QStringLiteral("\\\\?\\"))) text = text.mid(4);
    return QDir::fromNativeSeparators(text);
}

bool isInside(const QString& path) {
    return path.startsWith(active->folder + QLatin1Char('/'), Qt::CaseInsensitive);
}

// What the file system finds for path: where names are folded, the spelling
// of the entry whose name folds as the last part's does, else path itself.
std::wstring found(LPCWSTR path) {
    const std::wstring given(path);
    if (!active || active->names != FakeFileSystem::Names::Folded) return given;
    const QString full = plain(path);
    if (!isInside(full)) return given;
    const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
    const QString leaf = full.mid(slash + 1);
    const QStringList entries =
        QDir(full.left(slash)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (entries.contains(leaf)) return given;
    for (const QString& entry : entries) {
        if (foldedByTheFake(entry) == foldedByTheFake(leaf)) {
            const std::wstring tail = leaf.toStdWString();
            return given.substr(0, given.size() - tail.size()) + entry.toStdWString();
        }
    }
    return given;
}

HANDLE WINAPI fakeCreateFile(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE model) {
    const std::wstring real = found(path);
    const HANDLE handle = WinCalls::system.createFile(real.c_str(), access, share, security,
                                                      disposition, flags, model);
    const QString full = plain(path);
    if (handle != INVALID_HANDLE_VALUE && active && isInside(full)) {
        active->asked[handle] = full.mid(full.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return handle;
}

BOOL WINAPI fakeCloseHandle(HANDLE handle) {
    if (active) active->asked.erase(handle);
    return WinCalls::system.closeHandle(handle);
}

int fakeClose(int fd) {
    if (active) active->asked.erase(reinterpret_cast<HANDLE>(WinCalls::system.getOsfHandle(fd)));
    return WinCalls::system.close(fd);
}

BOOL WINAPI fakeInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    const BOOL got = WinCalls::system.getFileInformationByHandle(file, info);
    if (!got || !active || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return got;
    const auto asked = active->asked.find(file);
    if (asked == active->asked.end()) return got;
    switch (active->inodes) {
        case FakeFileSystem::Inodes::Kept:
            break;
        case FakeFileSystem::Inodes::None:
            info->nFileIndexHigh = 0;
            info->nFileIndexLow = 0;
            break;
        case FakeFileSystem::Inodes::PerSpelling: {
            // The number a FUSE file system makes up for the name it was asked.
            const quint64 made =
                quint64(std::hash<std::string>()(asked->second.toStdString())) | (quint64(1) << 40);
            const quint64 index =
                ((quint64(info->nFileIndexHigh) << 32) | info->nFileIndexLow) ^ made;
            info->nFileIndexHigh = DWORD(index >> 32);
            info->nFileIndexLow = DWORD(index);
            break;
        }
    }
    return got;
}

DWORD WINAPI fakeAttributes(LPCWSTR path) {
    return WinCalls::system.getFileAttributes(found(path).c_str());
}

BOOL WINAPI fakeMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    return WinCalls::system.moveFileEx(found(from).c_str(), found(to).c_str(), flags);
}

BOOL WINAPI fakeDelete(LPCWSTR path) { return WinCalls::system.deleteFile(found(path).c_str()); }

}  // namespace

FakeFileSystem::FakeFileSystem(const QString& folder, Names names, Inodes inodes)
    : installed_(std::make_unique<Installed>()) {
    installed_->folder = QDir::fromNativeSeparators(QFileInfo(folder).absoluteFilePath());
    installed_->names = names;
    installed_->inodes = inodes;
    active = installed_.get();
    WinCalls calls = WinCalls::current();
    calls.createFile = fakeCreateFile;
    calls.closeHandle = fakeCloseHandle;
    calls.close = fakeClose;
    calls.getFileInformationByHandle = fakeInformation;
    calls.getFileAttributes = fakeAttributes;
    calls.moveFileEx = fakeMove;
    calls.deleteFile = fakeDelete;
    installed_->replacement.emplace(calls);
}

FakeFileSystem::~FakeFileSystem() {
    installed_->replacement.reset();
    active = nullptr;
}

}  // namespace fixtures
