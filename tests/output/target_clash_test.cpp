// SPDX-License-Identifier: MIT
// TargetClash: the two targets of a pair's commit that are one entry, however
// they are spelled, are refused just before the renames with both targets as
// they were; on file systems faked over a temporary folder to ignore case and
// Unicode form, or to keep no inode numbers.
#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "output/target_clash.h"
#include "platform/atomic_file.h"
#include "platform/entry_identity.h"
#include "platform/pair_commit.h"
#include "support/fake_file_system.h"
#include "support/frame_fixtures.h"
#include "support/temporary_folder.h"

namespace {

using fixtures::FakeFileSystem;
using Names = FakeFileSystem::Names;
using Inodes = FakeFileSystem::Inodes;
using Files = QMap<QString, QByteArray>;

// Runs a real two-file commit for each row and compares the whole folder afterwards, names and
// bytes, with what the row expects. A row sets up the folder, the faked rules for names and inode
// numbers, and the two target names. Both files are written and prepared, then committed with
// TargetClash's check passed in; a clash must surface as that exception and leave the old files,
// while a row without one must end with both new sheets in place.
const QString composed = QStringLiteral("caf\u00e9.bmp");
// An e followed by a combining accent, so this string is one code unit longer than the composed
// one and compares unequal to it; only a folder that folds Unicode forms makes them one name.
const QString decomposed = QStringLiteral("cafe\u0301.bmp");

struct Row {
    const char* name;
    Names names;
    Inodes inodes;
    // Keyed by file name.
    Files before;  // the folder's files
    QString flat;
    QString tilt;
    // Whether the commit must end in a TargetClash.
    bool clash;
    Files after;  // the folder's files once the commit is done or refused
    // Runs once both targets are opened, before the renames: a rival's file.
    std::function<void(const QString& folder)> rival = {};
    // Each pair is an existing name, then the new name linked to it. The first must be among the
    // files in before, since the links are made right after those are written.
    std::vector<std::pair<QString, QString>> hardLinks = {};
    const char* skip = nullptr;
};

// The two contents differ, so sheets that landed under each other's names would show in the
// comparison.
const QByteArray flatBytes("the new flat sheet");
const QByteArray tiltBytes("the new tilt sheet");

// Rows are filled by position, so one that sets hardLinks has to pass an empty rival before it. In
// the hard link row both names start as one file holding "old" and must end with different bytes:
// each rename replaces its own entry and does not write through to the shared file.
std::vector<Row> rows() {
    const QString flat = QStringLiteral("flat.bmp");
    return {
        {"TwoNewNamesInOtherLetterCase",
         Names::Folded,
         Inodes::Kept,
         {},
         flat,
         QStringLiteral("FLAT.BMP"),
         true,
         {}},
        {"TwoNewNamesInOtherUnicodeForm",
         Names::Folded,
         Inodes::Kept,
         {},
         composed,
         decomposed,
         true,
         {}},
        {"AnExistingFirstTargetInOtherLetterCase",
         Names::Folded,
         Inodes::Kept,
         {{flat, "old"}},
         flat,
         QStringLiteral("FLAT.BMP"),
         true,
         {{flat, "old"}}},
        {"AnExistingSecondTargetInOtherLetterCase",
         Names::Folded,
         Inodes::Kept,
         {{flat, "old"}},
         QStringLiteral("FLAT.BMP"),
         flat,
         true,
         {{flat, "old"}}},
        {"TwoNamesInOtherLetterCaseWhereTheFolderTellsThemApart",
         Names::Kept,
         Inodes::Kept,
         {},
         flat,
         QStringLiteral("FLAT.BMP"),
         false,
         {{flat, flatBytes}, {QStringLiteral("FLAT.BMP"), tiltBytes}}},
        {"TwoFilesWithoutInodeNumbers",
         Names::Kept,
         Inodes::None,
         {{flat, "old flat"}, {QStringLiteral("tilt.bmp"), "old tilt"}},
         flat,
         QStringLiteral("tilt.bmp"),
         false,
         {{flat, flatBytes}, {QStringLiteral("tilt.bmp"), tiltBytes}}},
        {"HardLinksAreTwoTargets",
         Names::Kept,
         Inodes::Kept,
         {{flat, "old"}},
         flat,
         QStringLiteral("FLAT.BMP"),
         false,
         {{flat, flatBytes}, {QStringLiteral("FLAT.BMP"), tiltBytes}},
         {},
         {{flat, QStringLiteral("FLAT.BMP")}}},
        // Neither name there when the targets were opened: the rival's file
        // makes the first exist, and the second name finds it.
        {"ASecondNameAppearsBeforeTheRenames",
         Names::Folded,
         Inodes::Kept,
         {},
         QStringLiteral("x.bmp"),
         QStringLiteral("X.BMP"),
         true,
         {{QStringLiteral("x.bmp"), "a rival's"}},
         [](const QString& folder) {
             // This file is the only one expected afterwards, so a refused commit must also leave
             // a file it did not make untouched.
             fixtures::writeBytes(folder + QStringLiteral("/x.bmp"), "a rival's");
         }},
        {"TwoNewNamesInOtherLetterCaseWithoutInodeNumbers",
         Names::Folded,
         Inodes::None,
         {},
         flat,
         QStringLiteral("FLAT.BMP"),
         true,
         {},
         {},
         {}},
        {"AnExistingTargetWithInodeNumbersPerSpelling",
         Names::Folded,
         Inodes::PerSpelling,
         {{flat, "old"}},
         flat,
         QStringLiteral("FLAT.BMP"),
         true,
         {{flat, "old"}},
         {},
         {}},
    };
}

// Reads each listed entry into a map, so comparing it with a row's after catches a missing file,
// an extra one and wrong bytes alike.
Files filesIn(const QString& folder) {
    Files files;
    for (const QString& name : fixtures::folderEntries(folder)) {
        files.insert(name, fixtures::readBytes(folder + QLatin1Char('/') + name));
    }
    return files;
}

// Rows are shown by their names.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class TargetClashTest : public testing::TestWithParam<Row> {};

// Order matters here: the real folder is probed, filled and linked first, then the fake is set up,
// and only then are the targets opened, so that they are opened and committed under the row's
// rules.
TEST_P(TargetClashTest, TargetsThatAreOneEntryAreRefusedBeforeTheRenames) {
    const Row& row = GetParam();
    if (row.skip) GTEST_SKIP() << row.skip;
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Two names in other letter case are one where the folder itself ignores
    // case, as Windows' folders do unless marked otherwise.
    const std::optional<bool> apart = EntryIdentity::tellsCaseApart(folder);
    ASSERT_TRUE(apart.has_value());
    // Only rows that need the names kept apart are skipped. On a folder that ignores case,
    // flat.bmp with FLAT.BMP under Names::Kept cannot be staged, but flat.bmp with tilt.bmp still
    // runs, and so do the Folded rows.
    if (!*apart && row.names == Names::Kept && row.flat != row.tilt &&
        row.flat.compare(row.tilt, Qt::CaseInsensitive) == 0) {
        GTEST_SKIP() << "this folder ignores letter case itself (Windows' folders do)";
    }
    for (auto it = row.before.begin(); it != row.before.end(); ++it) {
        fixtures::writeBytes(folder + QLatin1Char('/') + it.key(), it.value());
    }
    for (const auto& [from, to] : row.hardLinks) {
#ifdef _WIN32
        // Named variables keep the strings alive, as utf16() only points into them.
        // CreateHardLinkW takes the new name first, whereas link() below takes the existing one
        // first.
        const QString link = QDir::toNativeSeparators(folder + QLatin1Char('/') + to);
        const QString target = QDir::toNativeSeparators(folder + QLatin1Char('/') + from);
        ASSERT_TRUE(CreateHardLinkW(reinterpret_cast<const wchar_t*>(link.utf16()),
                                    reinterpret_cast<const wchar_t*>(target.utf16()), nullptr));
#else
        ASSERT_EQ(::link(QFile::encodeName(folder + QLatin1Char('/') + from).constData(),
                         QFile::encodeName(folder + QLatin1Char('/') + to).constData()),
                  0);
#endif
    }
    // Declared outside the block because it is checked after the block has ended.
    bool clashed = false;
    {
        // The block ends the lives of both files and then of the fake, in that order, before the
        // folder is read back, so the final listing is taken without the faked rules.
        const FakeFileSystem fake(folder, row.names, row.inodes);
        AtomicFile flatFile(folder + QLatin1Char('/') + row.flat);
        AtomicFile tiltFile(folder + QLatin1Char('/') + row.tilt);
        flatFile.write(flatBytes);
        tiltFile.write(tiltBytes);
        PairCommit::prepareAll({&flatFile, &tiltFile});
        try {
            PairCommit::commitAll(
                {&flatFile, &tiltFile},
                [&] {
                    // Most rows have no rival, and calling an empty std::function would throw
                    // std::bad_function_call.
                    if (row.rival) row.rival(folder);
                },
                {}, TargetClash::throwIfOneEntry);
        } catch (const TargetClash& e) {
            // Only this type is caught, so a commit that fails for another reason fails the test
            // and does not pass as a clash.
            clashed = true;
            // The second target is named first, whichever of the two exists: with FLAT.BMP as flat
            // and an existing flat.bmp as tilt, the message starts with the path of flat.bmp.
            EXPECT_EQ(e.message(),
                      QStringLiteral("%1: names the same file as %2: the file system does not "
                                     "tell the two names apart")
                          .arg(QDir::toNativeSeparators(folder + QLatin1Char('/') + row.tilt),
                               QDir::toNativeSeparators(folder + QLatin1Char('/') + row.flat)));
        }
    }
    // Compared for every row that gets here, so a clash reported where the names are two entries
    // fails as surely as a missed one.
    EXPECT_EQ(clashed, row.clash);
    EXPECT_EQ(filesIn(folder), row.after);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TargetClashTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& p) {
                             // GoogleTest needs these names to be unique within the suite and made
                             // of letters, digits or underscores, which binds the name of any new
                             // row.
                             return std::string(p.param.name);
                         });

}  // namespace
