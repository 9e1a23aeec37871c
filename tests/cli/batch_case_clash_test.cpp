// SPDX-License-Identifier: MIT
// The names a batch writes its sheets under, and sets whose sheets would be
// one pair of files in an OUTDIR that does not tell letter case apart.
#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>

#include "batch_fixture.h"
#include "cli/batch_assembler.h"
#include "output/sheet_format.h"
#include "platform/platform_error.h"
#include "support/file_faults.h"

namespace {

using batch::BatchTest;
using runs::runCommand;

struct SheetNamesCase {
    const char* label;
    QString set;
    SheetFormat::Kind format;
    QString flat;
    QString tilt;
};
void PrintTo(const SheetNamesCase& c, std::ostream* os) { *os << c.label; }

class SheetNamesTest : public ::testing::TestWithParam<SheetNamesCase> {};

TEST_P(SheetNamesTest, NamesBothSheetsWithTheFormatsExtension) {
    const SheetNamesCase& c = GetParam();
    const BatchAssembler::SheetNames names = BatchAssembler::sheetNames(c.set, c.format);
    EXPECT_EQ(names.flat, c.flat);
    EXPECT_EQ(names.tilt, c.tilt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetNamesTest,
    ::testing::Values(
        SheetNamesCase{"Bmp", "viper", SheetFormat::Kind::Bmp, "viper-flat.bmp", "viper-tilt.bmp"},
        SheetNamesCase{"Png", "viper", SheetFormat::Kind::Png, "viper-flat.png", "viper-tilt.png"},
        // The set's name is kept as it is, dots and letter case included.
        SheetNamesCase{"NameWithADot", "Mk.II", SheetFormat::Kind::Png, "Mk.II-flat.png",
                       "Mk.II-tilt.png"}),
    [](const auto& p) { return std::string(p.param.label); });

// OUTDIR cannot be asked whether it tells letter case apart when nothing can
// be written there (its hidden file cannot be filled, here for a limit on the
// size of files): sets Viper and viper are taken as writing one pair, and the
// later one is refused under the names it would write, in the format asked.
TEST_F(BatchTest, SetsThatDifferInCaseAreNamedByTheSheetsOfTheirFormat) {
#ifdef _WIN32
    GTEST_SKIP() << "a limit on the size of files (setrlimit) that the batch's forked workers "
                    "keep is POSIX's alone";
#else
    addGoodSets({"Viper", "viper"});
    runs::Run r;
    {
        const fixtures::FileSizeLimit nothingWritten(0);
        r = runCommand({"--batch", "--jobs", "1", "--format", "png", root, outDir});
    }
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "tessarine-assemble: Viper: " + outDir +
                         "/Viper-flat.png: " + PlatformError::systemReason(EFBIG) +
                         "\n"
                         "tessarine-assemble: viper: " +
                         outDir +
                         "/viper-flat.png: is the same file as Viper-flat.png, set Viper's: the "
                         "folder may not tell letter case apart\n");
    EXPECT_EQ(r.out, "2 sets: 0 assembled, 2 failed\n");
    EXPECT_TRUE(QDir(outDir).isEmpty());
#endif
}

}  // namespace
