// SPDX-License-Identifier: MIT
// What the batch has written to standard error before its workers start is
// written once: a worker that says something of its own (a lock on OUTDIR
// that another program holds for a moment) must not write it again.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/file_calls.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

// A clock whose time passes only in the pauses asked for.
std::int64_t fakeNanoseconds = 0;

// Whether fd is a folder's lock file, as its descriptor's link in /proc names it.
bool isLockFile(int fd) {
    char name[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), name, sizeof name);
    return n > 0 && QByteArray(name, qsizetype(n)).endsWith("/.tessarine-lock");
}

// Every folder's lock is held elsewhere for the first two seconds.
FileCalls lockHeldForAMoment() {
    FileCalls calls = FileCalls::system;
    calls.clockGettime = [](clockid_t, timespec* now) {
        now->tv_sec = time_t(fakeNanoseconds / 1'000'000'000);
        now->tv_nsec = long(fakeNanoseconds % 1'000'000'000);
        return 0;
    };
    calls.nanosleep = [](const timespec* pause, timespec*) {
        fakeNanoseconds += std::int64_t(pause->tv_sec) * 1'000'000'000 + pause->tv_nsec;
        return 0;
    };
    calls.flock = [](int fd, int operation) {
        if (operation != LOCK_UN && fakeNanoseconds < 2'000'000'000 && isLockFile(fd)) {
            errno = EWOULDBLOCK;
            return -1;
        }
        return FileCalls::system.flock(fd, operation);
    };
    return calls;
}

TEST(WorkerOutput, WhatWasSaidBeforeTheWorkersStartIsSaidOnce) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.filePath(QStringLiteral("root"));
    const QString out = temp.filePath(QStringLiteral("out"));
    fixtures::writeFrameSet(root + QStringLiteral("/good"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/empty")));
    ASSERT_TRUE(QDir().mkpath(out));
    fakeNanoseconds = 0;
    // Made before the fork, the program's process and its workers keep it.
    const FileCalls::Replacement replacement(lockHeldForAMoment());
    const runs::Run r = runs::runInChild(runs::commandLine(
        {QStringLiteral("--batch"), QStringLiteral("--jobs"), QStringLiteral("1"), root, out}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("empty: holds no *.bmp frames, left out\n")), 1)
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("another program holds the lock on ")))
        << r.err.toStdString();
    // Through the batch's report, naming the set, once: not straight from the worker.
    EXPECT_EQ(r.err.count(QStringLiteral("tessarine-assemble: good: another program holds the "
                                         "lock on ") +
                          out + QLatin1Char('\n')),
              1)
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("another program holds the lock")), 1)
        << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1 set: 1 assembled, 0 failed\n"));
}

}  // namespace
