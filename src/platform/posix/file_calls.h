// SPDX-License-Identifier: MIT
#pragma once

#include <dirent.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <ctime>

// Every system call of the POSIX implementation of the platform's face,
// gathered in one table, as SQLite's aSyscall[] covers its Unix layer: files
// created, written, synced, named and locked, folders read and looked up,
// metadata carried over, worker processes started, talked to and waited for,
// signals held and caught (all but a worker's _exit, which has nothing to
// report to). Tests replace entries to make any of them fail, or to let time
// pass at once.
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

    // Reading and looking up.
    ssize_t (*read)(int fd, void* data, size_t size);
    int (*fstat)(int fd, struct stat* st);
    int (*faccessat)(int folder, const char* path, int mode, int flags);
    ssize_t (*readlinkat)(int folder, const char* path, char* text, size_t size);
    int (*fstatfs)(int fd, struct statfs* fs);
    long (*fpathconf)(int fd, int name);
    // fcntl with an int argument (F_GETFD, F_DUPFD_CLOEXEC).
    int (*fcntl)(int fd, int command, int argument);
    int (*dup2)(int from, int to);
    int (*isatty)(int fd);
    int (*mkdirat)(int folder, const char* path, mode_t mode);
    DIR* (*fdopendir)(int fd);
    void (*rewinddir)(DIR* dir);
    int (*closedir)(DIR* dir);

    // What a replacement keeps of the file it replaces.
    // ioctl(fd, FS_IOC_GETFLAGS, flags): the inode flags (immutable, append-only).
    int (*inodeFlags)(int fd, int* flags);
    int (*capget)(__user_cap_header_struct* header, __user_cap_data_struct* data);
    uid_t (*geteuid)();
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    ssize_t (*llistxattr)(const char* path, char* names, size_t size);
    ssize_t (*lgetxattr)(const char* path, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);

    // Processes and signals (ProcessPool, Interruption).
    int (*socketpair)(int domain, int type, int protocol, int fds[2]);
    pid_t (*fork)();
    int (*ppoll)(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);
    ssize_t (*send)(int fd, const void* data, size_t size, int flags);
    ssize_t (*recv)(int fd, void* data, size_t size, int flags);
    int (*kill)(pid_t pid, int signal);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old);
    int (*pthreadSigmask)(int how, const sigset_t* set, sigset_t* old);
    int (*raise)(int signal);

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
