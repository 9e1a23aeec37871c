// SPDX-License-Identifier: MIT
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

// The system calls through which AtomicFile creates, writes, syncs and names
// files, through which a commit of several (PairCommit) locks their folders
// and waits for a lock held elsewhere, through which folders are read and a
// batch's sub-folders looked up, and every call of EntryIdentity, gathered in
// one table so that tests can make any of them fail, let time pass at once,
// or make a folder behave as another file system would.
// The table in use is the C library's unless code in the program replaces it
// for a while; nothing outside the program (no variable, no file) can.
struct FileCalls {
    int (*openat)(int folder, const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    // sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE): starts writing the
    // file's data out without waiting for it.
    int (*startWriteback)(int fd);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
    // renameat with RENAME_EXCHANGE or RENAME_NOREPLACE.
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to,
                     unsigned flags);
    int (*unlinkat)(int folder, const char* path, int flags);
    int (*flock)(int fd, int operation);
    // The clock a wait is measured on (CLOCK_MONOTONIC), and a pause on it.
    int (*clockGettime)(clockid_t clock, timespec* now);
    int (*nanosleep)(const timespec* pause, timespec* left);
    dirent* (*readdir)(DIR* dir);
    int (*fstatat)(int folder, const char* path, struct stat* st, int flags);
    ssize_t (*read)(int fd, void* data, size_t size);
    // ioctl(fd, FS_IOC_GETFLAGS, flags): the inode flags (append-only, immutable).
    int (*inodeFlags)(int fd, int* flags);
    // A folder's listing over a descriptor opened to read it, and its end
    // (the descriptor closed with it).
    DIR* (*fdopendir)(int fd);
    int (*closedir)(DIR* dir);

    // Straight to the C library.
    static const FileCalls system;
    // The table in use.
    static const FileCalls& current();

    // Puts another table in use for as long as it lives (forked children
    // inherit it); the one before comes back when it goes.
    class Replacement;
};

class FileCalls::Replacement {
public:
    explicit Replacement(const FileCalls& calls);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

private:
    FileCalls calls_;
    const FileCalls* before_;
};
