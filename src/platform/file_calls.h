// SPDX-License-Identifier: MIT
#pragma once

#include <dirent.h>
#include <sys/types.h>

// The system calls through which AtomicFile creates, writes, syncs and names
// files, through which a commit of several (PairCommit) locks their folders,
// and through which folders are read, gathered in one table so that tests can
// make any of them fail.
// The table in use is the C library's unless code in the program replaces it
// for a while; nothing outside the program (no variable, no file) can.
struct FileCalls {
    int (*openat)(int folder, const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    // sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE): starts writing the
    // file's data out without waiting for it.
    int (*startWriteback)(int fd);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*unlinkat)(int folder, const char* path, int flags);
    int (*flock)(int fd, int operation);
    dirent* (*readdir)(DIR* dir);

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
