// SPDX-License-Identifier: MIT
// tessarine-assemble --batch: which sub-folders of ROOT are sets, and how the
// ones passed over are named.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include "batch_fixture.h"
#include "cli/command_line.h"
#include "cli/set_finder.h"
#include "platform/platform_error.h"
#include "support/frame_fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_calls.h"
#endif

namespace {

using batch::BatchTest;
using Result = runs::Run;
using batch::writeSet;
using runs::runCommand;

TEST_F(BatchTest, FindsSetsInFileNameOrderAndPassesOverTheRest) {
    addGoodSets({"set10", "set2", "Set1"});
    ASSERT_TRUE(QDir().mkpath(set("notes")));  // no frames: no set
    fixtures::writeBytes(set("notes") + "/readme.txt", "text");
    ASSERT_TRUE(QDir().mkpath(set(".hidden")));
    fixtures::writeBmp(fixtures::solidFrame(0), set(".hidden") + "/a.bmp");
    ASSERT_TRUE(QDir().mkpath(set("thumbs")));  // only a hidden frame: no set
    fixtures::writeBmp(fixtures::solidFrame(0), set("thumbs") + "/.thumb.bmp");
    fixtures::writeBmp(fixtures::solidFrame(0), root + "/loose.bmp");  // a file, not a set
    ASSERT_TRUE(QDir().mkpath(set("upper")));
    fixtures::writeBmp(fixtures::solidFrame(0), set("upper") + "/ONE.BMP");  // case ignored
    QList<CommandLine::PassedOver> passedOver;
    EXPECT_EQ(SetFinder::findSets(root, outDir, &passedOver),
              (QList<QByteArray>{"Set1", "set2", "set10", "upper"}));
    QList<QByteArray> passedOverNames;
    for (const auto& p : passedOver) passedOverNames << p.name;
    EXPECT_EQ(passedOverNames, (QList<QByteArray>{"loose.bmp", "notes", "thumbs"}));
}

// What in ROOT is no folder (a plain file, a FIFO, a link that leads nowhere)
// is named once, with what it is; a hidden one stays unnamed.
TEST_F(BatchTest, EntriesOfRootThatAreNoFoldersAreNamedWithWhatTheyAre) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs in a folder are POSIX's alone, and " << batch::linksOnly;
#else
    addGoodSets({"viper"});
    fixtures::writeBytes(root + "/notes.txt", "text");
    ASSERT_EQ(mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(root + "/gone", root + "/broken"));
    fixtures::writeBytes(root + "/.hidden", "text");
    QList<CommandLine::PassedOver> passedOver;
    EXPECT_EQ(SetFinder::findSets(root, outDir, &passedOver), (QList<QByteArray>{"viper"}));
    QStringList named;
    for (const auto& p : passedOver) named << QString::fromUtf8(p.name) + ": " + p.reason;
    EXPECT_EQ(
        named,
        (QStringList{"broken: a link that leads nowhere: " + PlatformError::systemReason(ENOENT),
                     "notes.txt: a file, not a folder", "pipe: a FIFO, not a folder"}));
#endif
}

// Sub-folders that hold no frames are named once each, in the order of names,
// before the sets' own reports; the exit status and the summary stay as they
// were. Hidden ones stay unnamed; a file beside the sets is named as one.
TEST_F(BatchTest, SubFoldersWithoutFramesAreNamedAsLeftOut) {
    addGoodSets({"viper"});
    ASSERT_TRUE(QDir().mkpath(set("renders")));  // PNG renders only
    fixtures::solidFrame(0).save(set("renders") + "/frame000.png", "PNG");
    writeSet(set("cobra") + "/frames", 1);  // the frames one level deeper
    ASSERT_TRUE(QDir().mkpath(set("empty")));
    ASSERT_TRUE(QDir().mkpath(set(".cache")));
    fixtures::writeBytes(root + "/notes.txt", "text");
    const Result r = runCommand({"--batch", root, outDir});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "tessarine-assemble: cobra: holds no *.bmp frames, left out\n"
              "tessarine-assemble: empty: holds no *.bmp frames, left out\n"
              "tessarine-assemble: notes.txt: a file, not a folder, left out\n"
              "tessarine-assemble: renders: holds no *.bmp frames, left out\n");
    EXPECT_EQ(r.out, "1 set: 1 assembled, 0 failed\n");
    expectAssembledLikeSingle("viper");

    // With no set at all, the batch fails as before, after naming them.
    ASSERT_TRUE(QDir(set("viper")).removeRecursively());
    const Result none = runCommand({"--batch", root, outDir});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err,
              "tessarine-assemble: cobra: holds no *.bmp frames, left out\n"
              "tessarine-assemble: empty: holds no *.bmp frames, left out\n"
              "tessarine-assemble: notes.txt: a file, not a folder, left out\n"
              "tessarine-assemble: renders: holds no *.bmp frames, left out\n"
              "tessarine-assemble: " +
                  QDir::toNativeSeparators(root) + ": no sub-folder holds files matching *.bmp\n");
}

#ifndef _WIN32
// POSIX's alone: symbolic links, faults through FileCalls and folders closed
// by their mode bits.

// A link in ROOT to a folder that may not be looked up is tried as a set, as
// an unreadable folder is, and fails as one, with the system's reason; made
// so by the system, or by injected faults where root looks everything up.
struct LockedLinkCase {
    const char* label;
    bool injected;
};
void PrintTo(const LockedLinkCase& c, std::ostream* os) { *os << c.label; }

class LockedLinkTest : public BatchTest, public ::testing::WithParamInterface<LockedLinkCase> {};

TEST_P(LockedLinkTest, IsReportedAsAFailedSet) {
    addGoodSets({"good"});
    const QString privateFolder = temp.filePath("private");
    writeSet(privateFolder + "/frames", 1);
    ASSERT_TRUE(QFile::link(privateFolder + "/frames", set("locked")));
    FileCalls calls = FileCalls::system;
    if (GetParam().injected) {
        static const auto isLocked = [](const char* path) {
            return QByteArray(path).endsWith("/locked");
        };
        calls.fstatat = [](int folder, const char* path, struct stat* st, int flags) {
            if (isLocked(path)) return errno = EACCES, -1;
            return ::fstatat(folder, path, st, flags);
        };
        calls.openat = [](int folder, const char* path, int flags, mode_t mode) {
            if (isLocked(path)) return errno = EACCES, -1;
            return FileCalls::system.openat(folder, path, flags, mode);
        };
    } else {
        if (geteuid() == 0) GTEST_SKIP() << "root looks up every folder";
        ASSERT_TRUE(QFile::setPermissions(privateFolder, QFileDevice::WriteOwner));
    }
    const FileCalls::Replacement faults(calls);
    const Result r = runCommand({"--batch", root, outDir});
    QFile::setPermissions(privateFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: locked: cannot read the folder: " +
                         PlatformError::systemReason(EACCES) + "\n");
    EXPECT_EQ(r.out, "2 sets: 1 assembled, 1 failed\n");
    expectAssembledLikeSingle("good");
}

INSTANTIATE_TEST_SUITE_P(Cases, LockedLinkTest,
                         ::testing::Values(LockedLinkCase{"Injected", true},
                                           LockedLinkCase{"NoPermission", false}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(BatchTest, UnreadableSubFolderIsReportedNotPassedOver) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    addGoodSets({"good"});
    ASSERT_TRUE(QDir().mkpath(set("locked")));
    ASSERT_TRUE(QFile::setPermissions(set("locked"), QFileDevice::WriteOwner));
    const Result r = runCommand({"--batch", root, outDir});
    QFile::setPermissions(set("locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessarine-assemble: locked: cannot read the folder: " +
                         PlatformError::systemReason(EACCES) + "\n");
}
#endif

}  // namespace
