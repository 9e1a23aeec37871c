// SPDX-License-Identifier: MIT
// OutputRules: an output that is one of the frames, however it is spelled or
// reached, and two outputs that are one file, on file systems faked over a
// temporary folder to ignore case, fold Unicode or keep no inode numbers.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "output/output_rules.h"
#include "platform/atomic_file.h"
#include "platform/file_list.h"
#include "platform/posix/file_calls.h"
#include "support/fake_file_system.h"
#include "support/frame_fixtures.h"
#include "support/temporary_folder.h"

namespace {

using fixtures::FakeFileSystem;
using Names = FakeFileSystem::Names;
using Inodes = FakeFileSystem::Inodes;

const QString composed = QStringLiteral("caf\u00e9.bmp");
const QString decomposed = QStringLiteral("cafe\u0301.bmp");

// In the folder the rows work in: frames/ (ship001.bmp, ship002.bmp and café
// in its composed form) and elsewhere/ (real.bmp, other.bmp).
void makeFolders(const QString& root) {
    for (const char* folder : {"frames", "elsewhere"})
        ASSERT_TRUE(QDir(root).mkdir(QLatin1String(folder)));
    for (const QString& name :
         {QStringLiteral("frames/ship001.bmp"), QStringLiteral("frames/ship002.bmp"),
          QStringLiteral("frames/") + composed, QStringLiteral("elsewhere/real.bmp"),
          QStringLiteral("elsewhere/other.bmp")}) {
        fixtures::writeBytes(root + QLatin1Char('/') + name, name.toUtf8());
    }
}

struct Row {
    const char* name;
    Names names;
    Inodes inodes;
    std::function<void(const QString& root)> make;  // more, before the fake
    const char* output;                             // from the root
    bool isFrame;
    const char* skip = nullptr;
};

void frameLink(const QString& root) {
    ASSERT_TRUE(QFile::link(QStringLiteral("../elsewhere/real.bmp"),
                            root + QStringLiteral("/frames/link.bmp")));
}

std::vector<Row> rows() {
    return {
        {"AFrameByItsName", Names::Kept, Inodes::Kept, {}, "frames/ship001.bmp", true},
        {"ANewFileBesideTheFrames", Names::Kept, Inodes::Kept, {}, "frames/out.png", false},
        {"AFrameInOtherLetterCase", Names::Folded, Inodes::Kept, {}, "frames/SHIP001.BMP", true},
        {"OtherLetterCaseWhereTheFolderTellsItApart",
         Names::Kept,
         Inodes::Kept,
         {},
         "frames/SHIP001.BMP",
         false},
        {"AFrameInOtherUnicodeForm",
         Names::Folded,
         Inodes::Kept,
         {},
         "frames/cafe\xcc\x81.bmp",
         true},
        {"TheFileAFrameLinkLeadsTo", Names::Kept, Inodes::Kept, frameLink, "elsewhere/real.bmp",
         true},
        {"AHardLinkOfAFrameIsAnotherEntry", Names::Kept, Inodes::Kept,
         [](const QString& root) {
             ASSERT_EQ(
                 ::link(QFile::encodeName(root + QStringLiteral("/frames/ship001.bmp")).constData(),
                        QFile::encodeName(root + QStringLiteral("/frames/copy.png")).constData()),
                 0);
         },
         "frames/copy.png", false},
        {"AnotherFileBesideTheFramesWithoutInodeNumbers", Names::Kept, Inodes::None,
         [](const QString& root) {
             fixtures::writeBytes(root + QStringLiteral("/frames/out.png"), "old");
         },
         "frames/out.png", false},
        {"AnotherFileThanALinkedFrameWithoutInodeNumbers", Names::Kept, Inodes::None, frameLink,
         "elsewhere/other.bmp", false},
        {"TheFileAFrameLinkLeadsToWithoutInodeNumbers", Names::Kept, Inodes::None, frameLink,
         "frames/link.bmp", true},
        {"AFrameInOtherLetterCaseWithInodeNumbersPerSpelling",
         Names::Folded,
         Inodes::PerSpelling,
         {},
         "frames/SHIP001.BMP",
         true},
    };
}

// Rows are shown by their names.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OutputRulesTest : public testing::TestWithParam<Row> {};

TEST_P(OutputRulesTest, AnOutputIsAFrameWhenItIsOneOfTheEntriesOrAFileALinkLeadsTo) {
    const Row& row = GetParam();
    if (row.skip) GTEST_SKIP() << row.skip;
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    makeFolders(dir.path());
    if (row.make) row.make(dir.path());
    const FakeFileSystem fake(dir.path(), row.names, row.inodes);
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.openFolder(dir.filePath(QStringLiteral("frames")));
    ASSERT_GE(list.count(), 3);
    const OutputRules rules(list);
    const QString output = dir.filePath(QString::fromUtf8(row.output));
    EXPECT_EQ(rules.isFrame(output), row.isFrame) << "by its path, before the frames are drawn";
    const AtomicFile file(output);
    EXPECT_EQ(rules.isFrame(file), row.isFrame) << "by its target, just before the renames";
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputRulesTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& p) {
                             return std::string(p.param.name);
                         });

int listingReads = 0;

// What the listing learnt is enough: judging outputs, before the draw and
// again before the renames, reads the frames' folder no more, links or not.
TEST(OutputRules, TheFramesFolderIsReadOnlyByItsListing) {
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    makeFolders(dir.path());
    frameLink(dir.path());
    FileCalls counting = FileCalls::system;
    counting.readdir = [](DIR* folder) {
        ++listingReads;
        return FileCalls::system.readdir(folder);
    };
    const FileCalls::Replacement replacement(counting);
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.openFolder(dir.filePath(QStringLiteral("frames")));
    ASSERT_EQ(list.count(), 4);
    ASSERT_GT(listingReads, 0);
    listingReads = 0;
    const OutputRules rules(list);
    for (const char* output : {"frames/SHIP001.BMP", "frames/out.png", "elsewhere/other.bmp"}) {
        const QString path = dir.filePath(QLatin1String(output));
        fixtures::writeBytes(path, "an output");
        EXPECT_FALSE(rules.isFrame(path)) << output;
        EXPECT_FALSE(rules.isFrame(AtomicFile(path))) << output;
    }
    EXPECT_TRUE(rules.isFrame(dir.filePath(QStringLiteral("elsewhere/real.bmp"))));
    EXPECT_EQ(listingReads, 0);
}

// FLAT and TILT spelled apart, neither there when the paths are checked: a
// rival's file under one of the names makes them one file by the time the
// targets are judged again, on the folders their renames use.
TEST(OutputRules, TwoOutputsThatBecomeOneFileAreCaughtOnTheirTargets) {
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const FakeFileSystem fake(dir.path(), Names::Folded, Inodes::Kept);
    const QString flat = dir.filePath(QStringLiteral("x.bmp"));
    const QString tilt = dir.filePath(QStringLiteral("X.BMP"));
    EXPECT_FALSE(OutputRules::sameFile(flat, tilt));
    const AtomicFile flatFile(flat);
    const AtomicFile tiltFile(tilt);
    EXPECT_FALSE(OutputRules::sameFile(flatFile, tiltFile));
    fixtures::writeBytes(flat, "a rival's");
    EXPECT_TRUE(OutputRules::sameFile(flat, tilt));
    EXPECT_TRUE(OutputRules::sameFile(flatFile, tiltFile));
}

// Hard links are two targets; two files without inode numbers are two files.
TEST(OutputRules, HardLinksAndFilesWithoutInodeNumbersAreTwoOutputs) {
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a.bmp"));
    const QString b = dir.filePath(QStringLiteral("b.bmp"));
    const QString c = dir.filePath(QStringLiteral("c.bmp"));
    fixtures::writeBytes(a, "a");
    fixtures::writeBytes(c, "c");
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    EXPECT_FALSE(OutputRules::sameFile(AtomicFile(a), AtomicFile(b)));
    const FakeFileSystem fake(dir.path(), Names::Kept, Inodes::None);
    EXPECT_FALSE(OutputRules::sameFile(a, c));
    EXPECT_FALSE(OutputRules::sameFile(AtomicFile(a), AtomicFile(c)));
    EXPECT_TRUE(OutputRules::sameFile(AtomicFile(a), AtomicFile(a)));
}

}  // namespace
