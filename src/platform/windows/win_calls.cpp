// SPDX-License-Identifier: MIT
#include "platform/windows/win_calls.h"

#include <fcntl.h>
#include <io.h>

// Fills the table of system calls with the real functions and keeps one pointer to the table in
// use, which a Replacement redirects for its lifetime.
extern "C" LONG NTAPI RtlGetLastNtStatus();

namespace {

// Calls that take an argument through varargs; the table wants plain signatures.
int openWide(const wchar_t* path, int flags) { return _wopen(path, flags); }

const WinCalls* inUse = &WinCalls::system;

}  // namespace

// Entries match the members of WinCalls by position, so both lists must keep one order:
// FlushFileBuffers and CloseHandle, swapped, would still compile.
const WinCalls WinCalls::system = {
    CreateFileW,
    WriteFile,
    ReadFile,
    FlushFileBuffers,
    CloseHandle,
    MoveFileExW,
    ReplaceFileW,
    DeleteFileW,
    CreateDirectoryW,
    GetFileAttributesW,
    SetFileInformationByHandle,
    GetFileInformationByHandle,
    GetFileInformationByHandleEx,
    GetFileType,
    GetFinalPathNameByHandleW,
    GetCurrentDirectoryW,
    GetFullPathNameW,
    GetVolumeInformationByHandleW,
    LockFileEx,
    UnlockFileEx,
    RtlGetLastNtStatus,
    GetSecurityInfo,
    OpenProcessToken,
    GetTokenInformation,
    _open_osfhandle,
    _get_osfhandle,
    _close,
    _dup2,
    openWide,
    GetTickCount64,
    Sleep,
    WaitForSingleObject,
    CreateEventW,
    SetEvent,
    SetConsoleCtrlHandler,
    GetConsoleMode,
    GetStdHandle,
    SetStdHandle,
    ExitProcess,
    CreatePipe,
    SetHandleInformation,
    DuplicateHandle,
    CreateProcessW,
    TerminateProcess,
    GetExitCodeProcess,
    GetModuleFileNameW,
    SetEnvironmentVariableW,
    GetEnvironmentVariableW,
};

// The reference may point into a Replacement, so it must not be kept beyond that object's life.
const WinCalls& WinCalls::current() { return *inUse; }

// The table is copied, so later changes to the caller's have no effect here.
WinCalls::Replacement::Replacement(const WinCalls& calls) : calls_(calls), before_(inUse) {
    inUse = &calls_;
}

// Nested replacements must end in reverse order, or inUse is left pointing at a destroyed one's
// table.
WinCalls::Replacement::~Replacement() { inUse = before_; }
