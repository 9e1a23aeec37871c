// SPDX-License-Identifier: MIT
// A single set whose outputs are judged on a folder that ignores letter case,
// faked over a temporary folder: the identity rule from the first check of the
// paths to the commit's, without root or a FAT image.
#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fake_file_system.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/temporary_folder.h"

namespace {

using fixtures::FakeFileSystem;

struct Row {
    const char* name;
    const char* flat;  // from the test's folder
    const char* tilt;
    bool flatExists;
    int exitCode;
    const char* says;  // the start of the message, after the path
};

// Rows are shown by their names.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<Row> rows() {
    return {
        // Neither exists when the paths are checked: the commit's probe finds them one.
        {"NewOutputsInOtherLetterCase", "Flat.bmp", "FLAT.BMP", false, 2,
         "names the same file as "},
        {"AnExistingOutputInOtherLetterCase", "Flat.bmp", "FLAT.BMP", true, 2,
         "FLAT and TILT name the same file"},
        {"AFrameInOtherLetterCase", "set/FRAME100.BMP", "tilt.bmp", false, 2,
         "FLAT is one of FOLDER's frames"},
    };
}

class FoldingFolderTest : public testing::TestWithParam<Row> {};

TEST_P(FoldingFolderTest, OutputsThatAreOneFileOrAFrameAreRefused) {
    const Row& row = GetParam();
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QString set = dir.filePath(QStringLiteral("set"));
    fixtures::writeFrameSet(set);
    if (row.flatExists) fixtures::writeBytes(dir.filePath(QLatin1String(row.flat)), "old flat");
    const QStringList before = fixtures::folderEntries(dir.path());
    const FakeFileSystem fake(dir.path(), FakeFileSystem::Names::Folded,
                              FakeFileSystem::Inodes::Kept);
    const runs::Run run = runs::runCommand(
        {set, dir.filePath(QLatin1String(row.flat)), dir.filePath(QLatin1String(row.tilt))});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(row.says))) << run.err.toStdString();
    EXPECT_EQ(fixtures::folderEntries(dir.path()), before);
    if (row.flatExists) {
        EXPECT_EQ(fixtures::readBytes(dir.filePath(QLatin1String(row.flat))), "old flat");
    }
    EXPECT_EQ(fixtures::folderEntries(set).size(), 451);
}

INSTANTIATE_TEST_SUITE_P(SingleSet, FoldingFolderTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
