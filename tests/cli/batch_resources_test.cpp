// SPDX-License-Identifier: MIT
// A batch out of file descriptors or processes: every set is reported, none
// lost; a set that cannot be started fails with the system's reason. As root
// no process limit holds, so failing sockets and forks come through the batch's
// seam; the descriptor limit is also lowered for real, in a child process.
#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "batch_fixture.h"
#include "cli/batch_assembler.h"

namespace {

using batch::BatchTest;
using Result = runs::Run;
using runs::runCommand;

struct FaultCase {
    const char* label;
    bool (*socketFails)(int call);  // call counts from 1
    bool (*forkFails)(int call);
    int jobs;
    bool blockSecondOutput;  // s2's flat sheet is a folder: an output failure
    int status;
    QString err;  // how the errors begin
    int errLines;
    QString out;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

const FaultCase* active = nullptr;
int socketCalls = 0;
int forkCalls = 0;

int faultySocketpair(int domain, int type, int protocol, int fds[2]) {
    if (active->socketFails && active->socketFails(++socketCalls)) {
        errno = EMFILE;
        return -1;
    }
    return ::socketpair(domain, type, protocol, fds);
}

pid_t faultyFork() {
    if (active->forkFails && active->forkFails(++forkCalls)) {
        errno = EAGAIN;
        return -1;
    }
    return ::fork();
}

bool always(int) { return true; }

const QString noSocket = "cannot start a process for it: socketpair: Too many open files";
const QString noFork = "cannot start a process for it: fork: Resource temporarily unavailable";

QString failures(const QStringList& sets, const QString& reason) {
    QString lines;
    for (const QString& s : sets) lines += "tessarine-assemble: " + s + ": " + reason + "\n";
    return lines;
}

class ExhaustionTest : public BatchTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ExhaustionTest, ReportsEverySet) {
    const FaultCase& c = GetParam();
    const QStringList names{"s0", "s1", "s2", "s3"};
    addGoodSets(names);
    if (c.blockSecondOutput) {
        ASSERT_TRUE(QDir().mkpath(flatOf("s2")));
    }
    const batch::SystemCallsGuard guard;
    active = &c;
    socketCalls = 0;
    forkCalls = 0;
    BatchAssembler::systemCalls().socketpair = faultySocketpair;
    BatchAssembler::systemCalls().fork = faultyFork;
    const Result r = runCommand({"--batch", "--jobs", QString::number(c.jobs), root, outDir});
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), c.errLines) << r.err.toStdString();
    EXPECT_EQ(r.out, c.out);
    for (const QString& name : names) {
        if (!r.err.contains(name + ": ")) expectAssembledLikeSingle(name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExhaustionTest,
    ::testing::Values(FaultCase{"NoDescriptorForAnySocket", always, nullptr, 3, false, 1,
                                failures({"s0", "s1", "s2", "s3"}, noSocket), 4,
                                "4 sets: 0 assembled, 4 failed\n"},
                      FaultCase{"NoProcessToBeHad", nullptr, always, 3, false, 1,
                                failures({"s0", "s1", "s2", "s3"}, noFork), 4,
                                "4 sets: 0 assembled, 4 failed\n"},
                      // The third and fourth forks fail while two sets run: the two
                      // processes running take the rest.
                      FaultCase{"ProcessesRunOutWhileSetsRun",
                                nullptr,
                                [](int call) { return call == 3 || call == 4; },
                                4,
                                false,
                                0,
                                {},
                                0,
                                "4 sets: 4 assembled, 0 failed\n"},
                      FaultCase{"AnOutputFailureStillOutranks", nullptr,
                                [](int call) { return call == 1; }, 2, true, 3,
                                failures({"s0"}, noFork) +
                                    "tessarine-assemble: s2: ",  // then the output's reason
                                2, "4 sets: 2 assembled, 2 failed\n"}),
    [](const auto& p) { return std::string(p.param.label); });

pid_t shortLivedFork() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(7);
    return pid;
}

// Processes that end before they take a set fail the sets they were started
// for, rather than have the batch start more for ever.
TEST_F(BatchTest, ProcessesThatEndAtOnceFailTheirSets) {
    addGoodSets({"s0", "s1", "s2"});
    const batch::SystemCallsGuard guard;
    BatchAssembler::systemCalls().fork = shortLivedFork;
    const Result r = runCommand({"--batch", "--jobs", "2", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, failures({"s0", "s1", "s2"},
                              "the process assembling it ended with status 7 before reporting"));
    EXPECT_EQ(r.out, "3 sets: 0 assembled, 3 failed\n");
    EXPECT_TRUE(QDir(outDir).isEmpty());
}

// The lowest limit on descriptors at which exactly free more can be opened.
rlim_t limitLeaving(int free) {
    int fd = 0;
    for (; free > 0; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) --free;
    }
    return rlim_t(fd);
}

class DescriptorLimitTest : public BatchTest, public ::testing::WithParamInterface<int> {};

// The batch in a child process whose limit leaves a few descriptors free.
TEST_P(DescriptorLimitTest, ReportsEverySetWithTheSystemsReason) {
#ifdef __SANITIZE_ADDRESS__
    // UndefinedBehaviorSanitizer tells readable memory by writing it to a pipe
    // of its own: without a descriptor left it reports every virtual call.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    const int free = GetParam();
    const QStringList names{"s0", "s1", "s2", "s3"};
    addGoodSets(names);
    const runs::Run run =
        runs::runInChild(runs::commandLine({"--batch", "--jobs", "4", root, outDir}), [free] {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limitLeaving(free);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(96);
        });
    const int status = run.waitStatus;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const QString& out = run.out;
    const QString& err = run.err;
    SCOPED_TRACE(err.toStdString());

    const QRegularExpressionMatch summary =
        QRegularExpression("^4 sets: (\\d) assembled, (\\d) failed\n$").match(out);
    ASSERT_TRUE(summary.hasMatch()) << out.toStdString();
    const int failed = summary.captured(2).toInt();
    EXPECT_EQ(summary.captured(1).toInt() + failed, 4);
    EXPECT_EQ(WEXITSTATUS(status) == 0, failed == 0);
    EXPECT_NE(WEXITSTATUS(status), 2);
    // Each failure on a line of its own, for the reason the system gave.
    const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), failed);
    for (const QString& line : lines) {
        EXPECT_TRUE(line.endsWith("Too many open files")) << line.toStdString();
    }
    if (free == 1) {
        EXPECT_EQ(err, failures(names, noSocket));
    }
    // A set not reported as failed is assembled whole; nothing else is left behind.
    for (const QString& name : names) {
        if (!err.contains(name + ": ")) expectAssembledLikeSingle(name);
    }
    EXPECT_EQ(QDir(outDir).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
              2 * (4 - failed));
}

INSTANTIATE_TEST_SUITE_P(Free, DescriptorLimitTest, ::testing::Values(1, 2, 3, 4, 6));

}  // namespace
