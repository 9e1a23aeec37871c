// SPDX-License-Identifier: MIT
// Programs started with some of descriptors 0–2 closed, as cron jobs and some
// launchers start them: the next file a program opens must not take the place
// of standard input, output or error. First the service in a child of its
// own, then each program for real.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "platform/standard_descriptors.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"

namespace {

// Which descriptors a child closes before it calls the service. The child
// reports through its exit status: 0 when every standard descriptor is as
// expected, else the first that is not, plus one.
struct ServiceRow {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const ServiceRow& row, std::ostream* os) { *os << row.name; }

class OpenMissing : public testing::TestWithParam<ServiceRow> {};

bool isNullDevice(int fd) {
    struct stat st{};
    struct stat null{};
    return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// The lowest descriptor not in use, as the next open() would take it.
int lowestFree() {
    const int fd = fcntl(0, F_DUPFD, 0);
    if (fd >= 0) close(fd);
    return fd;
}

TEST_P(OpenMissing, PutsTheNullDeviceOnEachClosedOneInTheContraryMode) {
    const ServiceRow& row = GetParam();
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // An open descriptor is left exactly as it was: a pipe, told by its inode.
        int pipeFds[2];
        if (pipe(pipeFds) != 0) _exit(100);
        for (int fd = 0; fd <= 2; ++fd) {
            if (dup2(pipeFds[fd == 0 ? 0 : 1], fd) != fd) _exit(101);
        }
        struct stat pipeStat{};
        if (fstat(pipeFds[1], &pipeStat) != 0) _exit(102);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const int firstFree = lowestFree();
        for (int fd : row.closed) close(fd);
        if (!StandardDescriptors::openMissing()) _exit(103);
        for (int fd = 0; fd <= 2; ++fd) {
            const bool wasClosed =
                std::find(row.closed.begin(), row.closed.end(), fd) != row.closed.end();
            const int flags = fcntl(fd, F_GETFL);
            if (flags < 0) _exit(fd + 1);
            if (wasClosed) {
                const int mode = fd == 0 ? O_WRONLY : O_RDONLY;
                if (!isNullDevice(fd) || (flags & O_ACCMODE) != mode) _exit(fd + 1);
                // Inherited by the programs' children, as standard descriptors are.
                if (fcntl(fd, F_GETFD) & FD_CLOEXEC) _exit(fd + 1);
            } else {
                struct stat st{};
                if (fstat(fd, &st) != 0 || st.st_ino != pipeStat.st_ino) _exit(fd + 1);
            }
        }
        // Nothing else was left open.
        if (lowestFree() != firstFree) _exit(104);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptor " << WEXITSTATUS(status) - 1;
}

const ServiceRow serviceRows[] = {
    {"NoneClosed", {}},        {"InputClosed", {0}},       {"OutputClosed", {1}},
    {"ErrorClosed", {2}},      {"OutputAndError", {1, 2}}, {"AllClosed", {0, 1, 2}},
    {"InputAndError", {0, 2}},
};

INSTANTIATE_TEST_SUITE_P(Rows, OpenMissing, testing::ValuesIn(serviceRows),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(OpenMissingFails, WhenTheNullDeviceCannotBeOpened) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(STDERR_FILENO);
        _exit(StandardDescriptors::openMissing("/nonexistent/null") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// tessarine-assemble or the sample tool run for real with some standard
// descriptors closed.
runs::Run run(const QString& program, const QStringList& args, std::initializer_list<int> closed) {
    const std::vector<int> toClose(closed);
    runs::ProgramOptions options;
    options.program = program;
    options.childSetup = [toClose] {
        for (int fd : toClose) close(fd);
    };
    return runs::runProgram(args, options);
}

class ClosedDescriptors : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir;
};

// The batch opens a socket per set's process: with standard error closed the
// first would become descriptor 2, and each failure's line would go to a worker.
TEST_F(ClosedDescriptors, TheBatchReportsEverySetWithStandardErrorClosed) {
    const QString root = at(QStringLiteral("root"));
    // Enough sets that failures are told while the first sets' processes still work.
    // Every fourth set is one frame short; the sets share their frames' files.
    const QString frames = at(QStringLiteral("frames"));
    ASSERT_TRUE(QDir().mkpath(frames));
    const QStringList paths = fixtures::writeFrameSet(frames);
    for (int i = 0; i < 40; ++i) {
        const QString set = root + QStringLiteral("/set%1").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(QDir().mkpath(set));
        for (qsizetype f = i % 4 == 3 ? 1 : 0; f < paths.size(); ++f) {
            const QString name = set + QLatin1Char('/') + fixtures::frameName(int(f));
            ASSERT_EQ(
                link(QFile::encodeName(paths[f]).constData(), QFile::encodeName(name).constData()),
                0);
        }
    }
    const runs::Run r = run(QStringLiteral("tessarine-assemble"),
                            {QStringLiteral("--batch"), QStringLiteral("--jobs"),
                             QStringLiteral("3"), root, at(QStringLiteral("out"))},
                            {STDERR_FILENO});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "40 sets: 30 assembled, 10 failed\n");
    EXPECT_EQ(QDir(at(QStringLiteral("out"))).entryList(QDir::Files).size(), 60);
}

TEST_F(ClosedDescriptors, AnOutputFailureIsStillAnOutputFailure) {
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("frames"))));
    fixtures::writeFrameSet(at(QStringLiteral("frames")));
    const runs::Run r = run(QStringLiteral("tessarine-assemble"),
                            {at(QStringLiteral("frames")), at(QStringLiteral("missing/flat.bmp")),
                             at(QStringLiteral("tilt.bmp"))},
                            {STDIN_FILENO, STDERR_FILENO});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(QFile::exists(at(QStringLiteral("tilt.bmp"))));
}

TEST_F(ClosedDescriptors, ASetAssemblesWithAllThreeClosed) {
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("frames"))));
    fixtures::writeFrameSet(at(QStringLiteral("frames")));
    const runs::Run r = run(QStringLiteral("tessarine-assemble"),
                            {at(QStringLiteral("frames")), at(QStringLiteral("flat.bmp")),
                             at(QStringLiteral("tilt.bmp"))},
                            {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QFileInfo(at(QStringLiteral("flat.bmp"))).size(), 360 * 144 * 3 + 54);
    EXPECT_EQ(QFileInfo(at(QStringLiteral("tilt.bmp"))).size(), 360 * 1440 * 3 + 54);
}

// A closed standard output still fails a write to it, as it did before.
TEST_F(ClosedDescriptors, HelpToAClosedOutputStillFails) {
    const runs::Run r =
        run(QStringLiteral("tessarine-assemble"), {QStringLiteral("--help")}, {STDOUT_FILENO});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(ClosedDescriptors, TheSampleSetIsWrittenWithAllThreeClosed) {
    const QString folder = at(QStringLiteral("sample"));
    const runs::Run r = run(QStringLiteral("tessarine-sample-ship"), {folder},
                            {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files).size(), 451);
}

// The window never ends by itself: once it has opened its standard
// descriptors they are the null device, and it is ended.
TEST_F(ClosedDescriptors, TheWindowOpensTheNullDeviceOnEachClosedOne) {
    QProcess process;
    process.setChildProcessModifier([] {
        for (int fd = 0; fd <= 2; ++fd) close(fd);
    });
    QStringList env = QProcess::systemEnvironment();
    env << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    process.setEnvironment(env);
    process.start(fixtures::programPath(QStringLiteral("tessarine")), {});
    ASSERT_TRUE(process.waitForStarted(30000));
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(process.processId());
    // Descriptor 2 is the last the program opens there; none is open before it runs.
    QString target;
    for (int tries = 0; tries < 6000 && target.isEmpty(); ++tries) {
        target = QFile::symLinkTarget(fds + QStringLiteral("2"));
        if (target.isEmpty()) process.waitForFinished(10);
    }
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_EQ(QFile::symLinkTarget(fds + QString::number(fd)), QStringLiteral("/dev/null"))
            << "descriptor " << fd;
    }
    kill(pid_t(process.processId()), SIGTERM);
    process.waitForFinished(30000);
}

}  // namespace
