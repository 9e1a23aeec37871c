// SPDX-License-Identifier: MIT
#include "hardening_support.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/assemble_command.h"
#include "support/frame_fixtures.h"

namespace hardening {

Run runAssemble(const QStringList& args, const QString& workingFolder,
                const std::function<void()>& childSetup) {
    QProcess process;
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    if (childSetup) process.setChildProcessModifier(childSetup);
    process.start(fixtures::programPath(QStringLiteral("tessarine-assemble")), args);
    Run run;
    if (!process.waitForStarted(30000)) {
        run.err = process.errorString();
        return run;
    }
    if (!process.waitForFinished(60000)) {
        run.timedOut = true;
        process.kill();
        process.waitForFinished(10000);
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

pid_t startInChild(const QList<QByteArray>& args, const std::function<void()>& childSetup,
                   int outFd, int errFd) {
    // Whatever this process has buffered is written once, by this process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(outFd >= 0 ? outFd : nowhere, STDOUT_FILENO);
    dup2(errFd >= 0 ? errFd : nowhere, STDERR_FILENO);
    if (childSetup) childSetup();
    std::vector<QByteArray> copies(args.begin(), args.end());
    std::vector<char*> argv;
    for (QByteArray& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = AssembleCommand::runProgram(int(copies.size()), argv.data());
    std::fflush(nullptr);
    _exit(status);
}

Run runInChild(const QList<QByteArray>& args, const std::function<void()>& childSetup) {
    Run run;
    QTemporaryFile out;
    QTemporaryFile err;
    if (!out.open() || !err.open()) {
        run.err = QStringLiteral("cannot make the files for the child's output");
        return run;
    }
    const pid_t pid = startInChild(args, childSetup, out.handle(), err.handle());
    if (pid < 0) {
        run.err = QString::fromLocal8Bit(std::strerror(errno));
        return run;
    }
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidfd, POLLIN, 0};
    if (pidfd >= 0 && poll(&ended, 1, 60000) == 0) {
        run.timedOut = true;
        kill(-pid, SIGKILL);
    }
    if (pidfd >= 0) close(pidfd);
    const int status = waitFor(pid);
    run.crashed = WIFSIGNALED(status);
    run.signal = run.crashed ? WTERMSIG(status) : 0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.seek(0);
    err.seek(0);
    run.out = QString::fromLocal8Bit(out.readAll());
    run.err = QString::fromLocal8Bit(err.readAll());
    return run;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

namespace {

void snapshotInto(const QByteArray& folder, const QByteArray& prefix,
                  QMap<QByteArray, QByteArray>& entries) {
    DIR* dir = opendir(folder.constData());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        struct stat st{};
        if (lstat(path.constData(), &st) != 0) continue;
        const QByteArray key = prefix + name;
        if (S_ISREG(st.st_mode)) {
            // A name Qt cannot decode cannot be opened by QFile: read it raw.
            QByteArray bytes;
            const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                char buffer[65536];
                ssize_t n = 0;
                while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
                close(fd);
            }
            entries[key] = "file:" + bytes;
        } else if (S_ISDIR(st.st_mode)) {
            entries[key] = "folder";
            snapshotInto(path, key + '/', entries);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.constData(), target, sizeof target);
            entries[key] = "link:" + QByteArray(target, n > 0 ? int(n) : 0);
        } else if (S_ISFIFO(st.st_mode)) {
            entries[key] = "fifo";
        } else if (S_ISSOCK(st.st_mode)) {
            entries[key] = "socket";
        } else {
            entries[key] = QByteArray(S_ISCHR(st.st_mode) ? "char device " : "block device ") +
                           QByteArray::number(major(st.st_rdev)) + ',' +
                           QByteArray::number(minor(st.st_rdev));
        }
    }
    closedir(dir);
}

}  // namespace

QMap<QByteArray, QByteArray> snapshot(const QString& folder) {
    QMap<QByteArray, QByteArray> entries;
    snapshotInto(QFile::encodeName(folder), QByteArray(), entries);
    return entries;
}

QString differences(const QMap<QByteArray, QByteArray>& before,
                    const QMap<QByteArray, QByteArray>& after) {
    QStringList lines;
    const auto describe = [](const QByteArray& v) {
        return v.startsWith("file:") ? QStringLiteral("a file of %1 bytes").arg(v.size() - 5)
                                     : QString::fromLocal8Bit(v);
    };
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QString name = QString::fromLocal8Bit(it.key());
        if (!after.contains(it.key())) {
            lines << name + QStringLiteral(": gone");
        } else if (after.value(it.key()) != it.value()) {
            lines << name + QStringLiteral(": was ") + describe(it.value()) +
                         QStringLiteral(", now ") + describe(after.value(it.key()));
        }
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key())) {
            lines << QString::fromLocal8Bit(it.key()) + QStringLiteral(": new, ") +
                         describe(it.value());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

Mount::Mount(const char* source, const QString& folder, const char* type, unsigned long flags,
             const QByteArray& options)
    : folder_(QFile::encodeName(folder)) {
    if (mount(source, folder_.constData(), type, flags,
              options.isEmpty() ? nullptr : options.constData()) == 0) {
        mounted_ = true;
    } else {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
    }
}

Mount::~Mount() {
    if (mounted_) umount2(folder_.constData(), MNT_DETACH);
}

TmpfsMount::TmpfsMount(const QString& folder, qint64 bytes)
    : Mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV,
            "size=" + QByteArray::number(bytes) + ",mode=0755") {}

bool TmpfsMount::remountReadOnly() {
    if (mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) == 0) {
        return true;
    }
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

BindMount::BindMount(const QString& from, const QString& onto)
    : Mount(QFile::encodeName(from).constData(), onto, nullptr, MS_BIND, {}) {}

bool createFileRaw(const QByteArray& path, const QByteArray& bytes) {
    const int fd = open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return close(fd) == 0 && ok;
}

}  // namespace hardening
