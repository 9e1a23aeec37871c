// SPDX-License-Identifier: MIT
// tessarine-assemble --batch: ROOT and OUTDIR themselves: OUTDIR inside ROOT
// or a set, made when missing, and the errors that stop a batch before any set.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "batch_fixture.h"
#include "support/frame_fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using batch::BatchTest;
using Result = runs::Run;
using runs::runCommand;

TEST_F(BatchTest, AnOutputFolderInsideRootIsNoSet) {
    addGoodSets({"viper"});
    const QString inside = set("sheets");
    ASSERT_TRUE(QDir().mkpath(inside));
    // Result twice: the second run finds the first run's sheets there and must not
    // take them for a set; it names the folder, once it holds frames, as passed over.
    for (int run = 0; run < 2; ++run) {
        const Result r = runCommand({"--batch", root, inside});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err,
                  run == 0 ? QString() : "tessarine-assemble: sheets: is OUTDIR, left out\n");
        EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    }
    EXPECT_TRUE(QFileInfo::exists(inside + "/viper-flat.bmp"));
}

TEST_F(BatchTest, ASetThatIsOutdirIsNamedAsLeftOut) {
    addGoodSets({"cobra", "viper"});
    const Result r = runCommand({"--batch", root, set("cobra")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "tessarine-assemble: cobra: is OUTDIR, left out\n");
    EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    EXPECT_TRUE(QFileInfo::exists(set("cobra") + "/viper-flat.bmp"));
}

TEST_F(BatchTest, CreatesAMissingOutputFolderWithItsParents) {
    addGoodSets({"viper"});
    outDir = temp.filePath("new/sheets/here");
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    expectAssembledLikeSingle("viper");
}

// ROOT and OUTDIR themselves: a clear error before any set is touched, and no
// output folder made for a batch that cannot run.
struct FolderErrorCase {
    const char* label;
    const char* rootName;  // under the test's folder; "root" holds the set viper
    const char* outName;
    std::function<void(const QString& folder)> make;
    int status;
    const char* reason;       // after "tessarine-assemble: PATH: "
    const char* pathShown;    // PATH: "root" or "out"
    const char* before = "";  // what standard error says first
};
void PrintTo(const FolderErrorCase& c, std::ostream* os) { *os << c.label; }

void makeDanglingLink([[maybe_unused]] const QString& f) {
#ifdef _WIN32
    GTEST_SKIP() << batch::linksOnly;
#else
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(f + "/dangling")), 0);
#endif
}

class FolderErrorTest : public BatchTest, public ::testing::WithParamInterface<FolderErrorCase> {};

TEST_P(FolderErrorTest, StopsBeforeAnySet) {
    const FolderErrorCase& c = GetParam();
    addGoodSets({"viper"});
    if (c.make) c.make(temp.path());
    if (IsSkipped()) return;
    const QString rootArg = temp.filePath(c.rootName);
    const QString outArg = temp.filePath(c.outName);
    const bool outExisted = QFileInfo::exists(outArg);
    const Result r = runCommand({"--batch", rootArg, outArg});
    EXPECT_EQ(r.exitCode, c.status);
    const QString shown =
        QDir::toNativeSeparators(QString::fromLatin1(c.pathShown) == "root" ? rootArg : outArg);
    EXPECT_EQ(r.err, QString::fromUtf8(c.before) + "tessarine-assemble: " + shown + ": " +
                         c.reason + "\n");
    EXPECT_EQ(r.out, QString());
    EXPECT_EQ(QFileInfo::exists(outArg), outExisted);
    EXPECT_TRUE(QDir(outDir).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderErrorTest,
    ::testing::Values(
        FolderErrorCase{"OutputIsAFile", "root", "a-file",
                        [](const QString& f) { fixtures::writeBytes(f + "/a-file", "x"); }, 3,
                        "the output is not a folder", "out"},
        FolderErrorCase{"OutputUnderAFile", "root", "a-file/sheets",
                        [](const QString& f) { fixtures::writeBytes(f + "/a-file", "x"); }, 3,
                        "cannot create the output folder: Not a directory", "out"},
        FolderErrorCase{"OutputADanglingLink", "root", "dangling", makeDanglingLink, 3,
                        "cannot create the output folder: File exists", "out"},
        FolderErrorCase{"RootMissing", "no-such-root", "new-out", {}, 1, "no such folder", "root"},
        FolderErrorCase{"RootIsAFile", "a-file", "new-out",
                        [](const QString& f) { fixtures::writeBytes(f + "/a-file", "x"); }, 1,
                        "not a folder", "root"},
        FolderErrorCase{"RootHoldsNoSet", "empty", "new-out",
                        [](const QString& f) { QDir().mkpath(f + "/empty/nothing-here"); }, 1,
                        "no sub-folder holds files matching *.bmp", "root",
                        "tessarine-assemble: nothing-here: holds no *.bmp frames, left out\n"}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace

namespace {

// Another user's link in a folder that others may write to (as in /tmp),
// leading into a folder of the user's own: OUTDIR beyond it is made, and
// probed, only where a save would follow the link, which is nowhere.
TEST_F(BatchTest, AnOutputFolderBeyondAnotherUsersPlantedLinkIsNotMade) {
#ifdef _WIN32
    GTEST_SKIP() << "other users' ids on files, a sticky folder and symbolic links are POSIX's "
                    "alone";
#else
    addGoodSets({"viper"});
    const QString shared = temp.filePath("shared");
    const QString own = temp.filePath("own");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QDir().mkpath(own));
    const QByteArray link = QFile::encodeName(shared + "/link");
    ASSERT_EQ(symlink("../own", link.constData()), 0);
    const QByteArray folder = QFile::encodeName(shared);
    if (chmod(folder.constData(), 01777) != 0 || chown(folder.constData(), 60001, 60001) != 0 ||
        lchown(link.constData(), 60002, 60002) != 0) {
        GTEST_SKIP() << "cannot give files to other users here (needs root)";
    }
    const Result r = runCommand({"--batch", root, shared + "/link/newout"});
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("cannot create the output folder: ")) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("is another user's symbolic link, in a folder that others may "
                       "write to: it is not followed"))
        << r.err.toStdString();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
#endif
}

}  // namespace

namespace {

// OUTDIR renamed and replaced by a link to another folder while the batch
// runs, just before set swapBefore is assembled: the batch holds the folder it
// began with, so every set's sheets go there, and the check of letter case
// made there at the start is the one that holds for them.
struct SwapCase {
    const char* label;
    QStringList sets;
    qsizetype swapBefore;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.label; }

class OutDirSwapTest : public BatchTest, public testing::WithParamInterface<SwapCase> {};

TEST_P(OutDirSwapTest, LaterSetsStillGoToTheFolderTheBatchBeganWith) {
#ifdef _WIN32
    GTEST_SKIP() << batch::forkedWorkerOnly << ", and " << batch::linksOnly;
#else
    const SwapCase& c = GetParam();
    addGoodSets(c.sets);
    ASSERT_TRUE(QDir().mkpath(outDir));
    const QString elsewhere = temp.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString before = outDir + "-before";
    const BatchAssembler::PoolRun swapping = [&](int workers, qsizetype items,
                                                 const ProcessPool::Tasks& tasks) {
        ProcessPool::Tasks wrapped = tasks;
        wrapped.work = [&](qsizetype i) {
            if (i == c.swapBefore && (::rename(QFile::encodeName(outDir).constData(),
                                               QFile::encodeName(before).constData()) != 0 ||
                                      ::symlink(QFile::encodeName(elsewhere).constData(),
                                                QFile::encodeName(outDir).constData()) != 0)) {
                ::_exit(97);
            }
            return tasks.work(i);
        };
        ProcessPool::run(workers, items, wrapped);
    };
    const Result r = batch::runBatch(1, root, outDir, swapping);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, QStringLiteral("%1 sets: %1 assembled, 0 failed\n").arg(c.sets.size()));
    EXPECT_TRUE(QFileInfo(outDir).isSymLink());
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    QStringList sheets;
    for (const QString& name : c.sets) sheets << name + "-flat.bmp" << name + "-tilt.bmp";
    sheets.sort();
    EXPECT_EQ(
        QDir(before).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        sheets);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutDirSwapTest,
    testing::Values(SwapCase{"SixSetsSwappedAfterTwo", {"a1", "a2", "a3", "a4", "a5", "a6"}, 2},
                    // Told apart by letter case in the folder the batch began with, and
                    // written there; the folder swapped in, whichever way it compares
                    // names, gets neither.
                    SwapCase{"SetsOfOneNameInTwoCasesSwappedAfterOne", {"Viper", "viper"}, 1}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
