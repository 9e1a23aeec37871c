// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// After windows.h, which they need.
#include <aclapi.h>

#include <cstdint>

// Every system call of the Windows implementation of the platform's face, in
// one table, as FileCalls is for the POSIX one: files created, written,
// flushed, renamed, replaced, marked for deletion and locked, folders listed
// and looked up, the C runtime's descriptors over handles, the clock and the
// waits, the console's control handler, and worker processes started, talked
// to over pipes and waited for. Left out are those that only read the
// process's own state (GetLastError, GetCurrentProcess, GetCommandLineW) or
// free memory. Tests replace entries to make any of them fail, setting the
// last error as the system would, or to let time pass at once.
//
// The table in use is the system's unless code in the program replaces it for
// a while; a worker, being a process started anew, always has the system's.
struct WinCalls {
    // Files.
    HANDLE(WINAPI* createFile)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE model);
    BOOL(WINAPI* writeFile)
    (HANDLE file, LPCVOID data, DWORD size, LPDWORD wrote, LPOVERLAPPED at);
    BOOL(WINAPI* readFile)(HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED at);
    BOOL(WINAPI* flushFileBuffers)(HANDLE file);
    BOOL(WINAPI* closeHandle)(HANDLE handle);
    BOOL(WINAPI* moveFileEx)(LPCWSTR from, LPCWSTR to, DWORD flags);
    BOOL(WINAPI* replaceFile)
    (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
     LPVOID reserved);
    BOOL(WINAPI* deleteFile)(LPCWSTR path);
    BOOL(WINAPI* createDirectory)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
    DWORD(WINAPI* getFileAttributes)(LPCWSTR path);
    BOOL(WINAPI* setFileInformationByHandle)
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size);
    BOOL(WINAPI* getFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
    // Also a folder's listing (FileIdBothDirectoryInfo).
    BOOL(WINAPI* getFileInformationByHandleEx)
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size);
    DWORD(WINAPI* getFileType)(HANDLE file);
    DWORD(WINAPI* getFinalPathNameByHandle)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
    DWORD(WINAPI* getCurrentDirectory)(DWORD size, LPWSTR path);
    DWORD(WINAPI* getFullPathName)(LPCWSTR path, DWORD size, LPWSTR full, LPWSTR* name);
    BOOL(WINAPI* getVolumeInformationByHandle)
    (HANDLE file, LPWSTR name, DWORD nameSize, LPDWORD serial, LPDWORD nameMax, LPDWORD flags,
     LPWSTR system, DWORD systemSize);
    BOOL(WINAPI* lockFileEx)
    (HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at);
    BOOL(WINAPI* unlockFileEx)
    (HANDLE file, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at);
    // The NT status behind the last error (a file being deleted: "delete pending").
    LONG(NTAPI* lastNtStatus)();

    // Whose a file is.
    DWORD(WINAPI* getSecurityInfo)
    (HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID* owner, PSID* group,
     PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
    BOOL(WINAPI* openProcessToken)(HANDLE process, DWORD access, PHANDLE token);
    BOOL(WINAPI* getTokenInformation)
    (HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID info, DWORD size, PDWORD needed);

    // The C runtime's descriptors, which the face's ints are: a descriptor's
    // close is the close of its handle.
    int (*openOsfHandle)(intptr_t handle, int flags);
    intptr_t (*getOsfHandle)(int fd);
    int (*close)(int fd);
    int (*dup2)(int from, int to);
    int (*wopen)(const wchar_t* path, int flags);

    // The clock a wait is measured on (milliseconds), a pause, and a wait on
    // an event (with a time limit).
    ULONGLONG(WINAPI* getTickCount64)();
    void(WINAPI* sleep)(DWORD milliseconds);
    DWORD(WINAPI* waitForSingleObject)(HANDLE object, DWORD milliseconds);
    HANDLE(WINAPI* createEvent)
    (LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL set, LPCWSTR name);
    BOOL(WINAPI* setEvent)(HANDLE event);

    // The console and the standard handles.
    BOOL(WINAPI* setConsoleCtrlHandler)(PHANDLER_ROUTINE handler, BOOL add);
    BOOL(WINAPI* getConsoleMode)(HANDLE console, LPDWORD mode);
    HANDLE(WINAPI* getStdHandle)(DWORD which);
    BOOL(WINAPI* setStdHandle)(DWORD which, HANDLE handle);
    void(WINAPI* exitProcess)(UINT code);

    // Worker processes (ProcessPool).
    BOOL(WINAPI* createPipe)
    (PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES security, DWORD size);
    BOOL(WINAPI* setHandleInformation)(HANDLE handle, DWORD mask, DWORD flags);
    BOOL(WINAPI* duplicateHandle)
    (HANDLE fromProcess, HANDLE handle, HANDLE toProcess, LPHANDLE copy, DWORD access, BOOL inherit,
     DWORD options);
    BOOL(WINAPI* createProcess)
    (LPCWSTR program, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
     LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR folder,
     LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information);
    BOOL(WINAPI* terminateProcess)(HANDLE process, UINT code);
    BOOL(WINAPI* getExitCodeProcess)(HANDLE process, LPDWORD code);
    DWORD(WINAPI* getModuleFileName)(HMODULE module, LPWSTR path, DWORD size);
    BOOL(WINAPI* setEnvironmentVariable)(LPCWSTR name, LPCWSTR value);
    DWORD(WINAPI* getEnvironmentVariable)(LPCWSTR name, LPWSTR value, DWORD size);

    // Straight to the system.
    static const WinCalls system;
    // The table in use.
    static const WinCalls& current();

    // Puts another table in use for as long as it lives; the one before comes
    // back when it goes.
    class Replacement;
};

class WinCalls::Replacement {
public:
    explicit Replacement(const WinCalls& calls);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

private:
    WinCalls calls_;
    const WinCalls* before_;
};
