// SPDX-License-Identifier: MIT
// OutputNames: which sets' sheets would replace an earlier set's in one
// folder, on file systems faked over a temporary folder to ignore case and
// Unicode form, with or without inode numbers worth trusting.
#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "output/output_names.h"
#include "platform/entry_identity.h"
#include "support/fake_file_system.h"
#include "support/frame_fixtures.h"
#include "support/temporary_folder.h"

namespace {

using fixtures::FakeFileSystem;
using Names = FakeFileSystem::Names;
using Inodes = FakeFileSystem::Inodes;

struct Row {
    const char* name;
    Names names;
    Inodes inodes;
    bool withAnEntry;  // the folder holds a file already, which may answer for it
    QStringList sets;
    // For each set, the earlier set named as the one whose sheets it would
    // replace, or empty.
    QStringList replacing;
};

std::vector<Row> rows() {
    const QString cafe = QStringLiteral("caf\u00e9");
    const QString cafeDecomposed = QStringLiteral("cafe\u0301");
    return {
        {"CaseApartWhereTheFolderTellsIt",
         Names::Kept,
         Inodes::Kept,
         false,
         {QStringLiteral("Viper"), QStringLiteral("viper")},
         {QString(), QString()}},
        {"CaseWhereTheFolderIgnoresIt",
         Names::Folded,
         Inodes::Kept,
         false,
         {QStringLiteral("Viper"), QStringLiteral("viper")},
         {QString(), QStringLiteral("Viper")}},
        {"CaseWhereAnEntryAnswers",
         Names::Folded,
         Inodes::Kept,
         true,
         {QStringLiteral("Viper"), QStringLiteral("viper")},
         {QString(), QStringLiteral("Viper")}},
        {"UnicodeFormWhereTheFolderFoldsIt",
         Names::Folded,
         Inodes::Kept,
         false,
         {cafe, cafeDecomposed},
         {QString(), cafe}},
        {"UnicodeFormWhereTheFolderKeepsIt",
         Names::Kept,
         Inodes::Kept,
         false,
         {cafe, cafeDecomposed},
         {QString(), QString()}},
        // The sheets of AA are written; Aa's are refused, so aA's would
        // replace AA's, not Aa's.
        {"TheSetThatWroteTheSheetsIsNamed",
         Names::Folded,
         Inodes::Kept,
         false,
         {QStringLiteral("AA"), QStringLiteral("Aa"), QStringLiteral("aA")},
         {QString(), QStringLiteral("AA"), QStringLiteral("AA")}},
        // Inode numbers that tell nothing: the entry's other spelling gives
        // another number, which is no proof that the folder tells case apart.
        {"CaseWithInodeNumbersPerSpelling",
         Names::Folded,
         Inodes::PerSpelling,
         true,
         {QStringLiteral("Viper"), QStringLiteral("viper")},
         {QString(), QStringLiteral("Viper")}},
        {"CaseWithoutInodeNumbers",
         Names::Folded,
         Inodes::None,
         true,
         {QStringLiteral("Viper"), QStringLiteral("viper")},
         {QString(), QStringLiteral("Viper")}},
        {"CaseApartWithoutInodeNumbers",
         Names::Kept,
         Inodes::None,
         true,
         {QStringLiteral("Viper"), QStringLiteral("viper")},
         {QString(), QString()}},
    };
}

// Rows are shown by their names.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OutputNamesTest : public testing::TestWithParam<Row> {};

TEST_P(OutputNamesTest, ASetIsRefusedWhereItsSheetsWouldReplaceAnEarlierSets) {
    const Row& row = GetParam();
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A folder that tells every spelling apart is not to be had where the
    // folder itself ignores letter case, as Windows' folders do unless marked
    // otherwise: there, the rule takes other Unicode forms for one name too.
    const std::optional<bool> apart = EntryIdentity::tellsCaseApart(folder);
    ASSERT_TRUE(apart.has_value());
    bool foldedAlike = false;
    for (const QString& a : row.sets) {
        for (const QString& b : row.sets)
            foldedAlike =
                foldedAlike || (a != b && EntryIdentity::folded(a) == EntryIdentity::folded(b));
    }
    if (!*apart && row.names == Names::Kept && foldedAlike) {
        GTEST_SKIP() << "this folder ignores letter case itself (Windows' folders do)";
    }
    if (row.withAnEntry) fixtures::writeBytes(folder + QStringLiteral("/notes.txt"), "kept");
    const FakeFileSystem fake(folder, row.names, row.inodes);
    QList<OutputNames::Set> sets;
    for (const QString& set : row.sets) {
        sets.push_back(
            {set, {set + QStringLiteral("-flat.bmp"), set + QStringLiteral("-tilt.bmp")}});
    }
    const QStringList problems = OutputNames::replacingEarlier(folder, sets);
    ASSERT_EQ(problems.size(), row.sets.size());
    for (qsizetype i = 0; i < problems.size(); ++i) {
        const QString& earlier = row.replacing[i];
        if (earlier.isEmpty()) {
            EXPECT_EQ(problems[i], QString()) << "set " << row.sets[i].toStdString();
            continue;
        }
        EXPECT_EQ(
            problems[i],
            QStringLiteral("%1-flat.bmp: is the same file as %2-flat.bmp, set %2's: the "
                           "folder does not tell letter case apart")
                .arg(QDir::toNativeSeparators(folder + QLatin1Char('/') + row.sets[i]), earlier));
    }
    // The folder's answer leaves nothing behind.
    EXPECT_EQ(fixtures::folderEntries(folder),
              row.withAnEntry ? QStringList{QStringLiteral("notes.txt")} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Folders, OutputNamesTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
