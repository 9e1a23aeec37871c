// SPDX-License-Identifier: MIT
// Then the races that no single run shows, a bounded number of rounds each on
// the real program: every pair of sheets on disk is whole and from one run.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/shown_name.h"
#include "save_faults.h"
#include "support/expected_sheets.h"
#include "support/file_faults.h"
#include "support/frame_fixtures.h"
#include "support/other_user.h"
#include "support/program_runs.h"
#include "support/temporary_folder.h"
#include "window_rig.h"

namespace {

using namespace save_faults;

// Races on the real program: each round a pair of sheets is being written
// while something else happens, and afterwards the pair on disk is one that a
// single run wrote whole, and no temporary file is left.
struct Pair {
    QByteArray flat;
    QByteArray tilt;
    bool operator==(const Pair&) const = default;
};

struct RaceRow {
    const char* name;
    int rounds;
    // Runs one round writing into out from the two sets; returns what the
    // runs ended with, as wait statuses.
    std::vector<int> (*round)(const QStringList& sets, const QString& out, qint64 runMicros);
};

QStringList pairArgs(const QString& set, const QString& out) {
    return {set, at(out, QStringLiteral("flat.bmp")), at(out, QStringLiteral("tilt.bmp"))};
}

// Renames as slow and uneven as on a busy network file system, up to 2 ms
// each, so that two runs' commits overlap and interleave; what the renames do
// is unchanged.
FileCalls slowRenames() {
    FileCalls calls = FileCalls::system;
    calls.renameat = [](int from, const char* old, int to, const char* name) {
        // Drawn afresh in each process: forked children share a seeded generator.
        const int micros = int(QRandomGenerator::system()->bounded(2000));
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        return FileCalls::system.renameat(from, old, to, name);
    };
    return calls;
}

const std::vector<RaceRow> races = {
    // Two runs at once, each from its own set, to the same FLAT and TILT.
    // Without the lock on the folder about one round in fifteen ends with the
    // flat sheet of one run and the tilt sheet of the other.
    {"RivalWriters", 100,
     [](const QStringList& sets, const QString& out, qint64) {
         const FileCalls::Replacement slow(slowRenames());
         const pid_t first = runs::startInChild(runs::commandLine(pairArgs(sets[0], out)));
         const pid_t second = runs::startInChild(runs::commandLine(pairArgs(sets[1], out)));
         return std::vector<int>{runs::waitFor(first), runs::waitFor(second)};
     }},
    // SIGINT or SIGTERM at a random moment of a run, its save included.
    {"SignalsAtRandomMoments", 100,
     [](const QStringList& sets, const QString& out, qint64 runMicros) {
         const pid_t run = runs::startProgram("tessarine-assemble", pairArgs(sets[0], out));
         const qint64 delay = QRandomGenerator::global()->bounded(runMicros * 5 / 4);
         std::this_thread::sleep_for(std::chrono::microseconds(delay));
         kill(run, QRandomGenerator::global()->bounded(2) ? SIGINT : SIGTERM);
         return std::vector<int>{runs::waitFor(run)};
     }},
};

void PrintTo(const RaceRow& row, std::ostream* os) { *os << row.name; }

class PairRaceTest : public ::testing::TestWithParam<RaceRow> {};

TEST_P(PairRaceTest, EveryPairOnDiskIsWholeAndFromOneRun) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList sets = {at(root.path(), "a"), at(root.path(), "b")};
    fixtures::writeFrameSet(sets[0]);
    fixtures::writeFrameSet(sets[1], 451, [](int i) { return fixtures::solidFrame(450 - i); });
    const QString out = at(root.path(), QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const auto pairOnDisk = [&] {
        auto entries = hardening::snapshot(out);
        return Pair{entries.value("flat.bmp"), entries.value("tilt.bmp")};
    };

    // Each set's own pair, written alone; the time of a run sets the range of
    // moments the signals are sent at.
    std::vector<Pair> whole;
    const auto started = std::chrono::steady_clock::now();
    for (const QString& set : sets) {
        ASSERT_EQ(runs::waitFor(runs::startProgram("tessarine-assemble", pairArgs(set, out))), 0);
        whole.push_back(pairOnDisk());
    }
    const qint64 runMicros =
        std::max<qint64>(1000, std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - started)
                                       .count() /
                                   2);

    int halfPairs = 0;
    for (int round = 0; round < GetParam().rounds; ++round) {
        const std::vector<int> statuses = GetParam().round(sets, out, runMicros);
        const Pair found = pairOnDisk();
        if (found != whole[0] && found != whole[1]) ++halfPairs;
        for (const int status : statuses) {
            // Done, or ended by the signal it was sent: never failed.
            const bool ended = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                               (WIFSIGNALED(status) &&
                                (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM));
            EXPECT_TRUE(ended) << "round " << round << ": wait status " << status;
        }
        const auto entries = hardening::snapshot(out).keys();
        ASSERT_EQ(entries, (QList<QByteArray>{"flat.bmp", "tilt.bmp"})) << "round " << round;
        // The next round starts from the other set's pair, so that a round
        // that replaces it shows.
        fixtures::writeBytes(at(out, QStringLiteral("flat.bmp")), whole[1].flat.mid(5));
        fixtures::writeBytes(at(out, QStringLiteral("tilt.bmp")), whole[1].tilt.mid(5));
    }
    EXPECT_EQ(halfPairs, 0) << "of " << GetParam().rounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Races, PairRaceTest, ::testing::ValuesIn(races),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
