// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <windows.h>

#include <functional>
#include <string>

#include "platform/entry_status.h"
#include "platform/windows/win_calls.h"

// What every part of the Windows implementation shares: names as the face has
// them (bytes: UTF-8, a lone surrogate kept as WTF-8 does, so that a name that
// is no valid UTF-16 is no valid UTF-8 either) turned into the wide API's
// UTF-16 and back; the system's errors as errno values; handles as the C
// runtime's descriptors (_open_osfhandle), which the face's ints are.
namespace win {

// The table of system calls in use (WinCalls): every call of the
// implementation goes through it.
inline const WinCalls& calls() { return WinCalls::current(); }

// The face's bytes as UTF-16, and back.
std::wstring wide(const QByteArray& name);
QByteArray narrow(const wchar_t* text, std::size_t length);
inline QByteArray narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

// A Win32 error as the errno value that PlatformError::systemReason words.
int errnoOf(DWORD error);
inline int lastErrno() { return errnoOf(GetLastError()); }

// A handle made a descriptor, which then owns it; -1 with errno set (and the
// handle closed) when the runtime has no descriptor left.
int descriptorOf(HANDLE handle, int flags = 0);
// A descriptor's handle; INVALID_HANDLE_VALUE when it is none.
HANDLE handleOf(int fd);
// Closes a descriptor and its handle: 0, or the errno.
int closeDescriptor(int fd);

// The path of a folder held open (FileAccess::currentFolder: the current
// folder), as the system has it now, in the long form (\\?\C:\...); empty,
// with *error set, when it cannot be had.
std::wstring folderPath(int folder, int* error);
// name in folder as one long path (a whole path as it is); empty with
// *error set.
std::wstring pathIn(int folder, const QByteArray& name, int* error);
// A path the face gives (with '/' or '\'), for the wide API.
std::wstring systemPath(const QByteArray& path);
// A long path from the system in the face's form: C:/a/b.
QByteArray facePath(const std::wstring& path);

// Opens a path to look at it (no data), folders included; links followed or not.
HANDLE openToLook(const std::wstring& path, bool follow);
// What an open handle is; 0 or the errno.
int statusOfHandle(HANDLE handle, EntryStatus& status);
// What a path is, a final link followed or not; 0 or the errno.
int statusOfPath(const std::wstring& path, bool follow, EntryStatus& status);

// Whether attributes (and a reparse tag) name a symbolic link or a junction.
bool isLink(DWORD attributes, DWORD reparseTag);

// Reads the folder open as handle (to list: FILE_LIST_DIRECTORY) from its
// start, through the handle itself, until visit returns false; . and .. are
// left out. 0, or the errno that ended the reading.
using ListVisit = std::function<bool(const QByteArray& name, DWORD attributes, DWORD reparseTag)>;
int listFolder(HANDLE handle, const ListVisit& visit);
// Opens a folder to list it and to open what it holds: the handle, or
// INVALID_HANDLE_VALUE.
HANDLE openFolder(const std::wstring& path);

// FileAccess::currentFolder's value.
constexpr int currentFolder = -100;

// Why a rename (or a replace) of from onto to failed, as GetLastError has
// it: EBUSY where another program held either open so that it could not be
// (or where nothing in the way is left to tell why), EACCES where this user
// may not replace it, else the error as errnoOf tells it.
int renameError(const std::wstring& from, const std::wstring& to);

// Waits for up to milliseconds, or until a stop is noted (Interruption), on
// the event that the console's handler sets.
void waitForStop(DWORD milliseconds);

// Runs attempt, and again while it fails with EBUSY (another program holds
// a file open), for as long as the program's rule allows
// (PairCommit::heldFileWait), telling notice once of the wait on the file
// shown; a stop noted meanwhile ends the wait. Returns attempt's last result.
int whileHeld(const std::function<int()>& attempt, const QString& shown,
              const std::function<void(const QString&)>* notice) noexcept;

// The shown form of a system path, for messages.
QString shown(const std::wstring& path);

}  // namespace win
