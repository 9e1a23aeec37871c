// SPDX-License-Identifier: MIT
// tessarine-assemble --batch: the report of the sets in their order, the
// progress line, the summary and the exit status that ranks the failures;
// in-process, and end to end through the real program.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <gtest/gtest.h>

#include <csignal>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "batch_fixture.h"
#include "cli/batch_report.h"
#include "cli/command_line.h"
#include "cli/set_finder.h"
#include "platform/process_pool.h"
#include "support/frame_fixtures.h"

namespace {

using batch::BatchTest;
using Result = runs::Run;
using batch::writeSet;
using fixtures::readBytes;
using runs::runCommand;

// A batch whose sets fail in different ways: an output that could not be
// written outranks a set whose process was killed, which outranks a set
// refused as the single-folder command refuses its arguments, which outranks
// bad input in the exit status, whichever order the sets come in.
struct OutrankCase {
    const char* label;
    QString badInput;       // a set of 10 frames
    QString killed;         // a set whose process is killed, or none
    QString blockedOutput;  // a set whose tilt sheet is a folder, or none
    int status;
    QString refused = {};  // a set whose flat sheet is a link to its tilt sheet, or none
};
void PrintTo(const OutrankCase& c, std::ostream* os) { *os << c.label; }

class OutrankTest : public BatchTest, public ::testing::WithParamInterface<OutrankCase> {
public:
    static qsizetype killedIndex;
};
[[maybe_unused]] qsizetype OutrankTest::killedIndex = -1;

TEST_P(OutrankTest, TheWeightiestFailureGivesTheExitStatus) {
    const OutrankCase& c = GetParam();
#ifdef _WIN32
    if (!c.killed.isEmpty()) GTEST_SKIP() << batch::forkedWorkerOnly;
    if (!c.refused.isEmpty()) GTEST_SKIP() << batch::linksOnly;
#endif
    addGoodSets({"good"});
    writeSet(set(c.badInput), 1, 10);
    qsizetype sets = 2;
    if (!c.killed.isEmpty()) {
        writeSet(set(c.killed), 3);
        ++sets;
    }
    if (!c.blockedOutput.isEmpty()) {
        writeSet(set(c.blockedOutput), 2);
        ASSERT_TRUE(QDir().mkpath(tiltOf(c.blockedOutput)));
        ++sets;
    }
    if (!c.refused.isEmpty()) {
        writeSet(set(c.refused), 4);
        ASSERT_TRUE(QFile::link(c.refused + "-tilt.bmp", flatOf(c.refused)));
        ++sets;
    }
#ifdef _WIN32
    const Result r = runCommand({"--batch", "--jobs", "2", root, outDir});
#else
    killedIndex = SetFinder::findSets(root, outDir).indexOf(QFile::encodeName(c.killed));
    const auto killAtIndex = [](qsizetype set) {
        if (set == killedIndex) ::kill(::getpid(), SIGKILL);
    };
    const Result r = batch::runBatch(2, root, outDir, batch::poolWith({}, killAtIndex));
#endif
    EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("%1 sets: 1 assembled, %2 failed\n").arg(sets).arg(sets - 1));
    if (!c.killed.isEmpty()) {
        EXPECT_TRUE(r.err.contains(c.killed + ": the process assembling it was killed by signal 9"))
            << r.err.toStdString();
    }
    // Neither sheet of the blocked set is written: a pair is put in place whole.
    if (!c.blockedOutput.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(flatOf(c.blockedOutput)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OutrankTest,
    ::testing::Values(
        OutrankCase{"OutputFailureFirst", "short", {}, "blocked", 3},
        OutrankCase{"InputFailureFirst", "a-short", {}, "z-blocked", 3},
        OutrankCase{"OutputThenKilledThenInput", "c-short", "b-killed", "a-blocked", 3},
        OutrankCase{"InputThenKilledThenOutput", "a-short", "b-killed", "c-blocked", 3},
        OutrankCase{"KilledBeforeInput", "b-short", "a-killed", {}, 4},
        OutrankCase{"InputBeforeKilled", "a-short", "b-killed", {}, 4},
        OutrankCase{"RefusedBeforeInput", "b-short", {}, {}, 2, "a-refused"},
        OutrankCase{"InputBeforeRefused", "a-short", {}, {}, 2, "b-refused"},
        OutrankCase{"KilledBeforeRefused", "c-short", "a-killed", {}, 4, "b-refused"},
        OutrankCase{"RefusedBeforeOutput", "c-short", {}, "b-blocked", 3, "a-refused"}),
    [](const auto& p) { return std::string(p.param.label); });

// Failures are reported in the order of the sets, not as they come: set b
// fails, and its failure is taken in, while set a is held back; then a fails.
class ReportOrderTest : public BatchTest {
public:
    static QByteArray marker;  // set b's process writes its id here, then ends
};
QByteArray ReportOrderTest::marker;

TEST_F(ReportOrderTest, FailuresComeInSetOrderWhateverFinishesFirst) {
#ifdef _WIN32
    GTEST_SKIP() << batch::forkedWorkerOnly;
#else
    writeSet(set("a"), 1, 450);
    writeSet(set("b"), 2);
    marker = QFile::encodeName(temp.filePath(QStringLiteral("b-process")));
    const auto holdA = [](qsizetype index) {
        if (index == 1) {
            fixtures::writeBytes(QFile::decodeName(marker), QByteArray::number(::getpid()));
            ::_exit(5);
        }
        // Set a waits until b's process has ended and the batch has waited
        // for it, and so has b's failure.
        const bool bReaped = batch::waitUntil([] {
            const pid_t b = pid_t(readBytes(QFile::decodeName(marker)).toInt());
            return b > 0 && ::kill(b, 0) != 0 && errno == ESRCH;
        });
        if (!bReaped) ::_exit(98);
    };
    const Result r = batch::runBatch(2, root, outDir, batch::poolWith({}, holdA));
    // b's process ending is a failure of the system: it outranks a's bad input.
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err,
              "tessarine-assemble: a: holds 450 files matching *.bmp, not 451"
              "; frame000.bmp to frame449.bmp: none missing between them, but 1 too few at an end\n"
              "tessarine-assemble: b: the process assembling it ended with status 5 before "
              "reporting\n");
    EXPECT_EQ(r.out, "2 sets: 0 assembled, 2 failed\n");
#endif
}

// The progress line counts every set finished, in whatever order, and those
// of them that failed; the interrupted ones once there are any.
TEST(BatchReportTest, ProgressLineCountsTheFinishedAndTheFailed) {
    QString err;
    QTextStream errStream(&err);
    BatchReport report({"a", "b", "c"}, true, errStream);
    report.finish(1, {CommandLine::BadInput, "bad"});
    SetAssembler::Outcome interrupted;
    interrupted.interruptedBy = SIGINT;
    report.finish(2, interrupted);
    report.finish(0, {});
    QString summary;
    QTextStream out(&summary);
    EXPECT_EQ(report.close(out), CommandLine::BadInput);
    EXPECT_EQ(err,
              "\rfinished 1/3 sets, 1 failed"
              "\rfinished 2/3 sets, 1 failed, 1 interrupted"
              "\r\033[Ktessarine-assemble: b: bad\n"
              "\r\033[Ktessarine-assemble: c: interrupted\n"
              "\rfinished 3/3 sets, 1 failed, 1 interrupted\r\033[K");
    EXPECT_EQ(summary, "3 sets: 1 assembled, 1 failed, 1 interrupted\n");
}

TEST_F(BatchTest, ProgressLineOnlyOnATerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "an in-process batch: Windows' workers are the program started again, which "
                    "runs a batch only as the program";
#endif
    addGoodSets({"a", "b"});
    writeSet(set("c"), 2, 3);
    const Result plain = runCommand({"--batch", "--jobs", "1", root, outDir}, false);
    EXPECT_FALSE(plain.err.contains(QLatin1Char('\r')));
    EXPECT_EQ(plain.err,
              "tessarine-assemble: c: holds 3 files matching *.bmp, not 451; frame000.bmp "
              "to frame002.bmp: none missing between them, but 448 too few at the ends\n");

    const Result tty = runCommand({"--batch", "--jobs", "1", root, outDir}, true);
    EXPECT_EQ(tty.err,
              "\rfinished 1/3 sets, 0 failed\rfinished 2/3 sets, 0 failed"
              "\r\033[Ktessarine-assemble: c: holds 3 files matching *.bmp, not 451; frame000.bmp "
              "to frame002.bmp: none missing between them, but 448 too few at the ends\n"
              "\rfinished 3/3 sets, 1 failed\r\033[K");
    EXPECT_EQ(tty.out, plain.out);
}

// The real program: stderr decides the progress line by isatty, so run it once
// with stderr on a pipe and once on a pseudo-terminal.
class BatchProgramTest : public BatchTest {};

TEST_F(BatchProgramTest, NoProgressLineWhenStderrIsNoTerminal) {
    addGoodSets({"viper", "cobra"});
    writeSet(set("broken"), 3, 2);
    const Result r = runs::runProgram({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "tessarine-assemble: broken: holds 2 files matching *.bmp, not 451; frame000.bmp "
              "to frame001.bmp: none missing between them, but 449 too few at the ends\n");
    EXPECT_EQ(r.out, "3 sets: 2 assembled, 1 failed\n");
    expectAssembledLikeSingle("viper");
    expectAssembledLikeSingle("cobra");
}

// A summary that does not reach standard output fails the batch, though every
// set was assembled.
TEST_F(BatchProgramTest, ASummaryThatCannotBeWrittenFailsTheBatch) {
    addGoodSets({"viper"});
    const Result r = runs::runProgram({"--batch", root, outDir}, {.outFile = "/dev/full"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: write error: No space left on device\n");
    expectAssembledLikeSingle("viper");
}

TEST_F(BatchProgramTest, ProgressLineWhenStderrIsATerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "a pseudo-terminal is POSIX's alone";
#else
    addGoodSets({"viper", "cobra"});
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    const Result r = runs::runProgram({"--batch", root, outDir}, {.errFile = slave});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "2 sets: 2 assembled, 0 failed\n");

    QByteArray shown;
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, qsizetype(n));
    }
    close(master);
    EXPECT_TRUE(shown.contains("\rfinished 2/2 sets, 0 failed")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("\r\033[K")) << shown.toStdString();
#endif
}

}  // namespace
