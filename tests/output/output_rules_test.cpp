// SPDX-License-Identifier: MIT
// OutputRules: an output that is one of the frames, however it is spelled or
// reached, and two outputs that are one file, on file systems faked over a
// temporary folder to ignore case, fold Unicode or keep no inode numbers.
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

#include "output/output_rules.h"
#include "platform/atomic_file.h"
#include "platform/entry_identity.h"
#include "platform/file_list.h"
#ifdef _WIN32
#include "platform/windows/win_calls.h"
#else
#include "platform/posix/file_calls.h"
#endif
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

void hardLink(const QString& from, const QString& to) {
#ifdef _WIN32
    const QString link = QDir::toNativeSeparators(to);
    const QString target = QDir::toNativeSeparators(from);
    ASSERT_TRUE(CreateHardLinkW(reinterpret_cast<const wchar_t*>(link.utf16()),
                                reinterpret_cast<const wchar_t*>(target.utf16()), nullptr));
#else
    ASSERT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
#endif
}

// Whether frames/link.bmp, a link to elsewhere/real.bmp, could be made.
bool madeFrameLink(const QString& root) {
#ifdef _WIN32
    // Wine 8's CreateSymbolicLinkW says it made the link and makes none.
    const QString link = QDir::toNativeSeparators(root + QStringLiteral("/frames/link.bmp"));
    CreateSymbolicLinkW(reinterpret_cast<const wchar_t*>(link.utf16()), L"..\\elsewhere\\real.bmp",
                        0x2 /* ALLOW_UNPRIVILEGED_CREATE */);
    return GetFileAttributesW(reinterpret_cast<const wchar_t*>(link.utf16())) !=
           INVALID_FILE_ATTRIBUTES;
#else
    EXPECT_TRUE(QFile::link(QStringLiteral("../elsewhere/real.bmp"),
                            root + QStringLiteral("/frames/link.bmp")));
    return true;
#endif
}

void frameLink(const QString& root) {
    if (!madeFrameLink(root))
        GTEST_SKIP() << "this system makes no symbolic links (Wine 8 makes none)";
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
             hardLink(root + QStringLiteral("/frames/ship001.bmp"),
                      root + QStringLiteral("/frames/copy.png"));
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
    const QString output = dir.filePath(QString::fromUtf8(row.output));
    // Another letter case of a frame is that frame where the folder itself
    // ignores case, as Windows' folders do unless marked otherwise.
    const std::optional<bool> apart = EntryIdentity::tellsCaseApart(dir.path());
    ASSERT_TRUE(apart.has_value());
    const QFileInfo asked(output);
    if (!*apart && row.names == Names::Kept && asked.exists() &&
        !asked.dir().entryList(QDir::Files).contains(asked.fileName())) {
        GTEST_SKIP() << "this folder ignores letter case itself (Windows' folders do)";
    }
    if (row.make) row.make(dir.path());
    if (IsSkipped()) return;
    const FakeFileSystem fake(dir.path(), row.names, row.inodes);
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.openFolder(dir.filePath(QStringLiteral("frames")));
    ASSERT_GE(list.count(), 3);
    const OutputRules rules(list);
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
    const bool linked = madeFrameLink(dir.path());
    // Where the folder ignores letter case itself, SHIP001.BMP would be the
    // frame: a new name stands in for it.
    const std::optional<bool> apart = EntryIdentity::tellsCaseApart(dir.path());
    ASSERT_TRUE(apart.has_value());
    const char* otherCase = *apart ? "frames/SHIP001.BMP" : "frames/ship003.bmp";
#ifdef _WIN32
    WinCalls counting = WinCalls::current();
    counting.getFileInformationByHandleEx = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID info, DWORD size) WINAPI {
        if (kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo) {
            ++listingReads;
        }
        return WinCalls::system.getFileInformationByHandleEx(file, kind, info, size);
    };
    const WinCalls::Replacement replacement(counting);
#else
    FileCalls counting = FileCalls::system;
    counting.readdir = [](DIR* folder) {
        ++listingReads;
        return FileCalls::system.readdir(folder);
    };
    const FileCalls::Replacement replacement(counting);
#endif
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.openFolder(dir.filePath(QStringLiteral("frames")));
    // Without links (Wine 8 makes none) the link's rule is not asked.
    ASSERT_EQ(list.count(), linked ? 4 : 3);
    ASSERT_GT(listingReads, 0);
    listingReads = 0;
    const OutputRules rules(list);
    for (const char* output : {otherCase, "frames/out.png", "elsewhere/other.bmp"}) {
        const QString path = dir.filePath(QLatin1String(output));
        fixtures::writeBytes(path, "an output");
        EXPECT_FALSE(rules.isFrame(path)) << output;
        EXPECT_FALSE(rules.isFrame(AtomicFile(path))) << output;
    }
    if (linked) {
        EXPECT_TRUE(rules.isFrame(dir.filePath(QStringLiteral("elsewhere/real.bmp"))));
    }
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
    hardLink(a, b);
    EXPECT_FALSE(OutputRules::sameFile(AtomicFile(a), AtomicFile(b)));
    const FakeFileSystem fake(dir.path(), Names::Kept, Inodes::None);
    EXPECT_FALSE(OutputRules::sameFile(a, c));
    EXPECT_FALSE(OutputRules::sameFile(AtomicFile(a), AtomicFile(c)));
    EXPECT_TRUE(OutputRules::sameFile(AtomicFile(a), AtomicFile(a)));
}

}  // namespace
