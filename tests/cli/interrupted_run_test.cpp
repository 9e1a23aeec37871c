// SPDX-License-Identifier: MIT
// A single set stopped by Ctrl-C or SIGTERM while its frames are read: the
// run ends by the signal, as a shell expects, without a word and without a sheet.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>

#include "platform/posix/file_calls.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

int stoppingSignal = 0;
QByteArray signalledFrame;

// Opening the frame signals the run itself, the frame then opened as usual.
FileCalls signalAtAFrame() {
    FileCalls calls = FileCalls::system;
    calls.openat = [](int folder, const char* path, int flags, mode_t mode) {
        if (std::strcmp(path, signalledFrame.constData()) == 0) ::kill(::getpid(), stoppingSignal);
        return FileCalls::system.openat(folder, path, flags, mode);
    };
    return calls;
}

class InterruptedRun : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedRun, EndsByTheSignalWithoutAWord) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString set = temp.filePath(QStringLiteral("set"));
    fixtures::writeFrameSet(set);
    stoppingSignal = GetParam();
    signalledFrame = QFile::encodeName(fixtures::frameName(200));
    const QString flat = temp.filePath(QStringLiteral("f.bmp"));
    const QString tilt = temp.filePath(QStringLiteral("t.bmp"));
    // Made before the fork, the child keeps it.
    const FileCalls::Replacement replacement(signalAtAFrame());
    const runs::Run run = runs::runInChild(runs::commandLine({set, flat, tilt}));
    EXPECT_TRUE(run.crashed && run.signal == stoppingSignal)
        << "exit " << run.exitCode << ", signal " << run.signal;
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(fixtures::folderEntries(temp.path()), QStringList{"set"});
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& p) { return p.param == SIGINT ? "SIGINT" : "SIGTERM"; });

}  // namespace
