// SPDX-License-Identifier: MIT
// A batch stopped by a signal: no set started after it, every set's pair either
// new or as it was, every set reported in set order, and the process ended by
// the signal. Once deterministically, in a child process of the test that runs
// the batch as tessarine-assemble's main() does and signals itself at a known
// set, and once statistically, on the real program at random moments.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <vector>

#include "batch_fixture.h"
#include "cli/batch_assembler.h"
#include "platform/interruption.h"
#include "platform/posix/signal_mask.h"
#include "platform/process_pool.h"
#include "support/frame_fixtures.h"

namespace {

using batch::BatchTest;
using batch::waitUntil;
using batch::writeSet;
using fixtures::readBytes;

const QByteArray oldFlat("the flat sheet from before");
const QByteArray oldTilt("the tilt sheet from before");

void restoreDefaultSignals() {
    for (const int s : Interruption::signalNumbers) std::signal(s, SIG_DFL);
}

// What the batch's sets do when they start: the set stopAt signals the batch's
// process once the sets before it are in place, and it and every later set wait
// until they have noted the signal (passed on to them by the batch) before they go on.
struct Plan {
    qsizetype stopAt = 0;
    int signal = 0;
    pid_t batch = 0;
    std::vector<QByteArray> before;  // the sheets that must be in place first
};
Plan plan;

void followPlan(qsizetype set) {
    if (set < plan.stopAt) return;
    if (set == plan.stopAt) {
        const bool ready = waitUntil([] {
            for (const QByteArray& path : plan.before) {
                if (::access(path.constData(), F_OK) != 0) return false;
            }
            return true;
        });
        if (!ready) ::_exit(98);
        ::kill(plan.batch, plan.signal);
    }
    const Interruption::Hold hold;
    const timespec minute{60, 0};
    while (Interruption::caught() == 0) {
        if (::ppoll(nullptr, 0, &minute, &posix::maskBefore(hold)) == 0) ::_exit(99);  // never told
    }
}

// Made when the batch starts a set's process after it has noted the signal.
QByteArray startedLate;

pid_t watchedFork() {
    if (Interruption::caught() != 0)
        ::close(::open(startedLate.constData(), O_CREAT | O_WRONLY, 0644));
    return ::fork();
}

struct SignalCase {
    const char* label;
    int jobs;
    int signal;
    qsizetype stopAt;
    qsizetype bad;  // a set that fails on its input, before stopAt; -1 for none
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class BatchSignalTest : public BatchTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(BatchSignalTest, StopsCleanlyAndEndsByTheSignal) {
    const SignalCase& c = GetParam();
    constexpr int setCount = 9;
    QStringList names;
    for (int i = 0; i < setCount; ++i) names << QStringLiteral("s%1").arg(i);
    for (int i = 0; i < setCount; ++i) writeSet(set(names[i]), i, i == c.bad ? 450 : 451);
    plan = {c.stopAt, c.signal, 0, {}};
    for (int i = 0; i < setCount; ++i) {
        if (i < c.stopAt && i != c.bad) {
            plan.before.push_back(QFile::encodeName(tiltOf(names[i])));
        } else {
            fixtures::writeBytes(flatOf(names[i]), oldFlat);
            fixtures::writeBytes(tiltOf(names[i]), oldTilt);
        }
    }
    startedLate = QFile::encodeName(temp.filePath("started-late"));

    // As main() runs the batch: ended by the signal noted, if any.
    const runs::Run run = runs::runInChild([&c, this] {
        restoreDefaultSignals();
        Interruption::catchSignals();
        plan.batch = ::getpid();
        QTextStream out(stdout);
        QTextStream err(stderr);
        BatchAssembler::Options options;
        options.jobs = c.jobs;
        const int status =
            BatchAssembler::run(root, outDir, options, out, err,
                                batch::poolWith({::socketpair, watchedFork}, followPlan));
        out.flush();
        err.flush();
        if (const int signal = Interruption::caught()) Interruption::endBy(signal);
        return status;
    });
    const int status = run.waitStatus;
    const QString& err = run.err;
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << err.toStdString();
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(startedLate)))
        << "a set started after the signal";

    QString expectedErr;
    qsizetype assembled = 0;
    for (int i = 0; i < setCount; ++i) {
        if (i == c.bad) {
            expectedErr += "tessarine-assemble: " + names[i] +
                           ": holds 450 files matching *.bmp, not 451"
                           "; frame000.bmp to frame449.bmp: none missing between them, but 1 too "
                           "few at an end\n";
        } else if (i >= c.stopAt) {
            expectedErr += "tessarine-assemble: " + names[i] + ": interrupted\n";
        } else {
            ++assembled;
        }
    }
    EXPECT_EQ(err, expectedErr);
    EXPECT_EQ(run.out, QStringLiteral("9 sets: %1 assembled, %2 failed, %3 interrupted\n")
                           .arg(assembled)
                           .arg(c.bad >= 0 ? 1 : 0)
                           .arg(setCount - c.stopAt));

    // Nothing else in OUTDIR, no temporary file among it; each pair new or as it was.
    QStringList expectedFiles;
    for (const QString& name : names) expectedFiles << name + "-flat.bmp" << name + "-tilt.bmp";
    expectedFiles.sort();
    EXPECT_EQ(QDir(outDir).entryList(QDir::Files | QDir::Hidden | QDir::System), expectedFiles);
    for (int i = 0; i < setCount; ++i) {
        if (i < c.stopAt && i != c.bad) {
            expectAssembledLikeSingle(names[i]);
        } else {
            EXPECT_EQ(readBytes(flatOf(names[i])), oldFlat) << names[i].toStdString();
            EXPECT_EQ(readBytes(tiltOf(names[i])), oldTilt) << names[i].toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchSignalTest,
                         ::testing::Values(SignalCase{"TermOneSetAtATime", 1, SIGTERM, 4, 1},
                                           SignalCase{"IntWithSetsRunning", 4, SIGINT, 5, 1},
                                           SignalCase{"TermWithSetsRunning", 3, SIGTERM, 6, 2},
                                           SignalCase{"HupBeforeAnySetIsDone", 3, SIGHUP, 0, -1}),
                         [](const auto& p) { return std::string(p.param.label); });

// Whether the process has a handler for signal, by its SigCgt line in /proc.
bool catches(pid_t pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask >> (signal - 1) & 1) != 0;
    }
    return false;
}

// The real program, signalled at random moments: Ctrl-C (SIGINT to its whole
// process group) or SIGTERM to the batch alone. Whenever it comes, no pair is
// half new, no temporary file is left, and the report accounts for every set.
class BatchProgramSignalTest : public BatchTest {};

TEST_F(BatchProgramSignalTest, NoHalfPairWhenSignalledAtRandomMoments) {
    constexpr int setCount = 120;
    constexpr int rounds = 12;
    // One set's frames, linked into every set: the sets cost little to make.
    const QString base = temp.filePath("base");
    writeSet(base, 0);
    QStringList names;
    for (int s = 0; s < setCount; ++s) {
        names << QStringLiteral("ship%1").arg(s, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(QDir().mkpath(set(names.back())));
        for (int i = 0; i < 451; ++i) {
            const QString frame = '/' + fixtures::frameName(i);
            ASSERT_EQ(::link(QFile::encodeName(base + frame).constData(),
                             QFile::encodeName(set(names.back()) + frame).constData()),
                      0);
        }
    }
    const auto [newFlat, newTilt] = singleAssembly(names[0]);
    ASSERT_FALSE(newTilt.isEmpty());

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    const QString outFile = temp.filePath("stdout");
    const QString errFile = temp.filePath("stderr");
    for (int round = 0; round < rounds; ++round) {
        const bool ctrlC = round % 2 == 0;
        const int signal = ctrlC ? SIGINT : SIGTERM;
        const QString jobs = QString::number(std::vector<int>{1, 3, 8}[std::size_t(round % 3)]);
        const int waitFor = std::uniform_int_distribution<int>(0, setCount / 3)(random);
        SCOPED_TRACE(QStringLiteral("seed %1, round %2: %3 after %4 sets, --jobs %5")
                         .arg(seed)
                         .arg(round)
                         .arg(ctrlC ? "SIGINT to the group" : "SIGTERM")
                         .arg(waitFor)
                         .arg(jobs)
                         .toStdString());
        QDir(outDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(outDir));
        for (const QString& name : names) {
            fixtures::writeBytes(flatOf(name), oldFlat);
            fixtures::writeBytes(tiltOf(name), oldTilt);
        }

        const pid_t pid = runs::startProgram(
            "tessarine-assemble", {"--batch", "--jobs", jobs, root, outDir}, outFile, errFile);
        ASSERT_GT(pid, 0);
        const auto newTilts = [&] {
            int n = 0;
            for (const QString& name : names) {
                struct stat st{};
                if (::stat(QFile::encodeName(tiltOf(name)).constData(), &st) == 0 &&
                    st.st_size == newTilt.size()) {
                    ++n;
                }
            }
            return n;
        };
        int status = 0;
        bool running = true;
        // A signal before the program catches it would only end it at once.
        ASSERT_TRUE(waitUntil([&] { return catches(pid, signal); }));
        ASSERT_TRUE(waitUntil([&] {
            if (::waitpid(pid, &status, WNOHANG) == pid) running = false;
            return !running || newTilts() >= waitFor;
        }));
        if (running) {
            ASSERT_EQ(::kill(ctrlC ? -pid : pid, signal), 0);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }

        const QString out = QString::fromUtf8(readBytes(outFile));
        const QString err = QString::fromUtf8(readBytes(errFile));
        int assembled = 0;
        QString expectedErr;
        for (const QString& name : names) {
            const QByteArray flat = readBytes(flatOf(name));
            const QByteArray tilt = readBytes(tiltOf(name));
            if (flat == newFlat && tilt == newTilt) {
                ++assembled;
            } else {
                EXPECT_EQ(flat, oldFlat) << name.toStdString() << ": a half pair";
                EXPECT_EQ(tilt, oldTilt) << name.toStdString() << ": a half pair";
                expectedErr += "tessarine-assemble: " + name + ": interrupted\n";
            }
        }
        EXPECT_EQ(QDir(outDir).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                  2 * setCount)
            << "a temporary file was left";
        if (running) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << err.toStdString();
            EXPECT_EQ(WTERMSIG(status), signal);
        }
        // Finished before the signal came: then every set was assembled.
        const QString summary =
            assembled == setCount
                ? QStringLiteral("120 sets: 120 assembled, 0 failed\n")
                : QStringLiteral("120 sets: %1 assembled, 0 failed, %2 interrupted\n")
                      .arg(assembled)
                      .arg(setCount - assembled);
        EXPECT_EQ(out, summary);
        EXPECT_EQ(err, expectedErr);
    }
}

}  // namespace
