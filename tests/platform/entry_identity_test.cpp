// SPDX-License-Identifier: MIT
// EntryIdentity: whether two names are one entry, on file systems that keep
// names and inode numbers as ext4 does and on ones that do not, faked over a
// temporary folder so that every row runs as any user.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/entry_identity.h"
#include "platform/held_folder.h"
#include "support/fake_file_system.h"
#include "support/frame_fixtures.h"
#include "support/temporary_folder.h"

namespace {

using fixtures::FakeFileSystem;
using Names = FakeFileSystem::Names;
using Inodes = FakeFileSystem::Inodes;

// café in Unicode's composed form and in its decomposed one (e + U+0301).
const QString composed = QStringLiteral("caf\u00e9.bmp");
const QString decomposed = QStringLiteral("cafe\u0301.bmp");

struct Row {
    const char* name;
    Names names;
    Inodes inodes;
    // Makes the folder's files before the file system is faked.
    std::function<void(const QString& folder)> make;
    QString a;
    QString b;
    bool oneEntry;
    // Runs between a first check and a second one, which must then say rival.
    std::function<void(const QString& folder)> rival = {};
    bool afterRival = false;
    const char* skip = nullptr;
};

void file(const QString& folder, const QString& name, const QByteArray& bytes = "x") {
    fixtures::writeBytes(folder + QLatin1Char('/') + name, bytes);
}

void hardLink(const QString& folder, const QString& from, const QString& to) {
#ifdef _WIN32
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

std::vector<Row> rows() {
    return {
        {"OneSpellingIsOneEntryEvenBeforeItExists",
         Names::Kept,
         Inodes::Kept,
         {},
         QStringLiteral("new.bmp"),
         QStringLiteral("new.bmp"),
         true},
        {"TwoFilesAreTwoEntries", Names::Kept, Inodes::Kept,
         [](const QString& f) {
             file(f, QStringLiteral("a.bmp"));
             file(f, QStringLiteral("b.bmp"));
         },
         QStringLiteral("a.bmp"), QStringLiteral("b.bmp"), false},
        {"LetterCaseWhereTheFolderTellsItApart", Names::Kept, Inodes::Kept,
         [](const QString& f) {
             file(f, QStringLiteral("flat.bmp"));
             file(f, QStringLiteral("FLAT.BMP"));
         },
         QStringLiteral("flat.bmp"), QStringLiteral("FLAT.BMP"), false},
        {"LetterCaseWhereTheFolderIgnoresIt", Names::Folded, Inodes::Kept,
         [](const QString& f) { file(f, QStringLiteral("flat.bmp")); }, QStringLiteral("flat.bmp"),
         QStringLiteral("FLAT.BMP"), true},
        {"UnicodeFormWhereTheFolderFoldsIt", Names::Folded, Inodes::Kept,
         [](const QString& f) { file(f, composed); }, composed, decomposed, true},
        {"UnicodeFormWhereTheFolderKeepsIt", Names::Kept, Inodes::Kept,
         [](const QString& f) {
             file(f, composed);
             file(f, decomposed);
         },
         composed, decomposed, false},
        // Two entries of their own for one file: each is replaced by its own save.
        {"HardLinksAreTwoEntries", Names::Kept, Inodes::Kept,
         [](const QString& f) {
             file(f, QStringLiteral("a.bmp"));
             hardLink(f, QStringLiteral("a.bmp"), QStringLiteral("A.BMP"));
         },
         QStringLiteral("a.bmp"), QStringLiteral("A.BMP"), false},
        // The file has a second name elsewhere, but A.BMP is no entry of the
        // folder: the file system found a.bmp by folding it.
        {"AFileOfSeveralNamesFoundByAFoldedSpelling", Names::Folded, Inodes::Kept,
         [](const QString& f) {
             file(f, QStringLiteral("a.bmp"));
             hardLink(f, QStringLiteral("a.bmp"), QStringLiteral("other.bmp"));
         },
         QStringLiteral("a.bmp"), QStringLiteral("A.BMP"), true},
        {"ANameThatDoesNotExistYet", Names::Folded, Inodes::Kept,
         [](const QString& f) { file(f, QStringLiteral("flat.bmp")); }, QStringLiteral("flat.bmp"),
         QStringLiteral("tilt.bmp"), false},
        // Neither exists: no look at the names can tell (the commit's probe does).
        {"NeitherNameExistsYet",
         Names::Folded,
         Inodes::Kept,
         {},
         QStringLiteral("new.bmp"),
         QStringLiteral("NEW.BMP"),
         false},
        {"InodeNumberZeroForTwoDifferentFiles", Names::Kept, Inodes::None,
         [](const QString& f) {
             file(f, QStringLiteral("a.bmp"));
             file(f, QStringLiteral("b.bmp"));
         },
         QStringLiteral("a.bmp"), QStringLiteral("b.bmp"), false},
        {"InodeNumberZeroWithOneSpelling", Names::Kept, Inodes::None,
         [](const QString& f) { file(f, QStringLiteral("a.bmp")); }, QStringLiteral("a.bmp"),
         QStringLiteral("a.bmp"), true},
        {"ASecondNameAppearsBetweenTheChecks",
         Names::Folded,
         Inodes::Kept,
         {},
         QStringLiteral("x.bmp"),
         QStringLiteral("X.BMP"),
         false,
         [](const QString& f) { file(f, QStringLiteral("x.bmp"), "a rival's"); },
         true},
        {"InodeNumbersPerSpellingLetterCase",
         Names::Folded,
         Inodes::PerSpelling,
         [](const QString& f) { file(f, QStringLiteral("flat.bmp")); },
         QStringLiteral("flat.bmp"),
         QStringLiteral("FLAT.BMP"),
         true,
         {},
         false},
        {"InodeNumberZeroLetterCase", Names::Folded, Inodes::None,
         [](const QString& f) { file(f, QStringLiteral("flat.bmp")); }, QStringLiteral("flat.bmp"),
         QStringLiteral("FLAT.BMP"), true},
        {"InodeNumbersPerSpellingUnicodeForm", Names::Folded, Inodes::PerSpelling,
         [](const QString& f) { file(f, composed); }, composed, decomposed, true},
        // Both spellings are entries of the listing: two files, whatever the numbers.
        {"InodeNumbersPerSpellingWhereTheFolderTellsCaseApart", Names::Kept, Inodes::PerSpelling,
         [](const QString& f) {
             file(f, QStringLiteral("flat.bmp"));
             file(f, QStringLiteral("FLAT.BMP"));
         },
         QStringLiteral("flat.bmp"), QStringLiteral("FLAT.BMP"), false},
        {"InodeNumbersPerSpellingTwoFiles", Names::Folded, Inodes::PerSpelling,
         [](const QString& f) {
             file(f, QStringLiteral("a.bmp"));
             file(f, QStringLiteral("b.bmp"));
         },
         QStringLiteral("a.bmp"), QStringLiteral("b.bmp"), false},
    };
}

// Rows are shown by their names.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class EntryIdentityTest : public testing::TestWithParam<Row> {};

// Both ways the unit is reached: a folder held open (a save's target) and a
// path (DirectoryEntry, the paths named on the command line).
bool sameThroughAHeldFolder(const QString& folder, const Row& row) {
#ifdef _WIN32
    const HeldFolder held(QFile::encodeName(folder));
    const int fd = held.fd();
#else
    const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    EXPECT_GE(fd, 0);
    bool same = false;
    {
        const EntryIdentity a(fd, QFile::encodeName(row.a), row.a);
        const EntryIdentity b(fd, QFile::encodeName(row.b), row.b);
        same = a.sameAs(b);
    }
#ifndef _WIN32
    ::close(fd);
#endif
    return same;
}

bool sameThroughPaths(const QString& folder, const Row& row) {
    return DirectoryEntry(folder + QLatin1Char('/') + row.a)
        .sameAs(DirectoryEntry(folder + QLatin1Char('/') + row.b));
}

TEST_P(EntryIdentityTest, TellsWhetherTwoNamesAreOneEntry) {
    const Row& row = GetParam();
    if (row.skip) GTEST_SKIP() << row.skip;
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Two names that differ in letter case alone are one where the folder
    // itself ignores case, as Windows' folders do unless marked otherwise.
    const std::optional<bool> apart = EntryIdentity::tellsCaseApart(folder);
    ASSERT_TRUE(apart.has_value());
    if (!*apart && row.names == Names::Kept && row.a != row.b &&
        row.a.compare(row.b, Qt::CaseInsensitive) == 0) {
        GTEST_SKIP() << "this folder ignores letter case itself (Windows' folders do)";
    }
    if (row.make) row.make(folder);
    const FakeFileSystem fake(folder, row.names, row.inodes);
    EXPECT_EQ(sameThroughAHeldFolder(folder, row), row.oneEntry) << "through a held folder";
    EXPECT_EQ(sameThroughPaths(folder, row), row.oneEntry) << "through paths";
    if (!row.rival) return;
    row.rival(folder);
    EXPECT_EQ(sameThroughAHeldFolder(folder, row), row.afterRival) << "once the rival is there";
    EXPECT_EQ(sameThroughPaths(folder, row), row.afterRival) << "once the rival is there";
}

INSTANTIATE_TEST_SUITE_P(Clashes, EntryIdentityTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& p) {
                             return std::string(p.param.name);
                         });

// The same name in two folders is two entries; two paths to one folder are one.
TEST(EntryIdentity, FoldersAreKnownByTheirIdentityNotTheirPath) {
    fixtures::TemporaryFolder dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("one")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("two")));
#ifdef _WIN32
    const QString alias = QDir::toNativeSeparators(dir.filePath(QStringLiteral("alias")));
    const QString one = QDir::toNativeSeparators(dir.filePath(QStringLiteral("one")));
    CreateSymbolicLinkW(reinterpret_cast<const wchar_t*>(alias.utf16()),
                        reinterpret_cast<const wchar_t*>(one.utf16()),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2);
    if (GetFileAttributesW(reinterpret_cast<const wchar_t*>(alias.utf16())) ==
        INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "this system makes no symbolic links (Wine 8 makes none)";
    }
#else
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("one")), dir.filePath(QStringLiteral("alias"))));
#endif
    for (const char* f : {"one", "two"})
        fixtures::writeBytes(dir.filePath(QLatin1String(f) + QStringLiteral("/a.bmp")), "x");
    const auto entry = [&](const char* path) {
        return DirectoryEntry(dir.filePath(QLatin1String(path)));
    };
    EXPECT_FALSE(entry("one/a.bmp").sameAs(entry("two/a.bmp")));
    EXPECT_TRUE(entry("one/a.bmp").sameAs(entry("alias/a.bmp")));
    EXPECT_TRUE(entry("one/new.bmp").sameAs(entry("alias/new.bmp")));
}

// One fold for every comparison of names as a folder that ignores case makes it.
TEST(EntryIdentity, TheFoldIgnoresLetterCaseAndUnicodeForm) {
    EXPECT_EQ(EntryIdentity::folded(composed), EntryIdentity::folded(decomposed));
    EXPECT_EQ(EntryIdentity::folded(QStringLiteral("Viper-FLAT.bmp")),
              EntryIdentity::folded(QStringLiteral("viper-flat.BMP")));
    EXPECT_NE(EntryIdentity::folded(QStringLiteral("a.bmp")),
              EntryIdentity::folded(QStringLiteral("b.bmp")));
}

}  // namespace
