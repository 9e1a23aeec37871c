// SPDX-License-Identifier: MIT
// DirectoryEntry's own rules: how a path splits into folder and name, how far
// final links are followed (as far as the kernel follows them, and no
// further), which folder an entry lies in, what a listing says each entry is,
// and every way a listing fails.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <QFileInfo>

#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory_entry.h"
#include "platform/entry_status.h"
#include "platform/file_access.h"
#include "platform/file_list.h"
#include "platform/held_folder.h"
#include "platform/platform_error.h"
#ifdef _WIN32
#include "platform/windows/win_calls.h"
#else
#include "platform/posix/file_calls.h"
#endif
#include "support/qt_printers.h"
#include "support/temporary_folder.h"

namespace {

using Kind = DirectoryEntry::Listed::Kind;

struct SplitCase {
    const char* name;
    QByteArray path;
    QByteArray folder;
    QByteArray entry;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class DirectoryEntrySplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DirectoryEntrySplit, GivesTheFolderAndTheName) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(QString::fromLatin1(DirectoryEntry::folderOf(c.path)), QString::fromLatin1(c.folder));
    EXPECT_EQ(QString::fromLatin1(DirectoryEntry::nameOf(c.path)), QString::fromLatin1(c.entry));
}

INSTANTIATE_TEST_SUITE_P(Paths, DirectoryEntrySplit,
                         ::testing::Values(SplitCase{"Nested", "a/b/c.bmp", "a/b", "c.bmp"},
                                           SplitCase{"NoFolder", "c.bmp", ".", "c.bmp"},
                                           SplitCase{"InTheRoot", "/c.bmp", "/", "c.bmp"},
                                           SplitCase{"Absolute", "/a/c.bmp", "/a", "c.bmp"}),
                         [](const auto& c) { return std::string(c.param.name); });

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

bool makeFolder(const QByteArray& path) { return QDir().mkdir(QFile::decodeName(path)); }

#ifdef _WIN32
// Wine 8's CreateSymbolicLinkW says it made the link and makes none.
constexpr const char* noLinks = "this system makes no symbolic links (Wine 8 makes none)";

// *made says whether the link is there.
void makeLink(const QByteArray& target, const QByteArray& at, bool* made) {
    const QString link = QDir::toNativeSeparators(QFile::decodeName(at));
    const QString to = QDir::toNativeSeparators(QFile::decodeName(target));
    const QFileInfo reached(QFileInfo(link).dir(), QFile::decodeName(target));
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (reached.isDir()) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    CreateSymbolicLinkW(reinterpret_cast<const wchar_t*>(link.utf16()),
                        reinterpret_cast<const wchar_t*>(to.utf16()), flags);
    // Not followed: a dangling link is there too.
    *made = GetFileAttributesW(reinterpret_cast<const wchar_t*>(link.utf16())) !=
            INVALID_FILE_ATTRIBUTES;
}
#else
constexpr const char* noLinks = "";

void makeLink(const QByteArray& target, const QByteArray& at, bool* made) {
    *made = true;
    ASSERT_EQ(::symlink(target.constData(), at.constData()), 0) << at.constData();
}
#endif

// Links made under a temporary root (link, target: "@" in a target is the
// root), then the path asked, relative to the root, and where it leads.
struct FollowCase {
    const char* name;
    std::vector<std::pair<QByteArray, QByteArray>> links = {};
    QByteArray asked;
    QByteArray reached;
    int chain = 0;  // instead of links: l1 -> l2 -> ... -> l<chain> -> f
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class FollowFinalLinks : public ::testing::TestWithParam<FollowCase> {};

TEST_P(FollowFinalLinks, GoesAsFarAsTheKernelGoes) {
    const FollowCase& c = GetParam();
    fixtures::TemporaryFolder root;
    const QByteArray base = encoded(root.path());
    ASSERT_TRUE(makeFolder(base + "/sub"));
    ASSERT_TRUE(makeFolder(base + "/other"));
    for (const QByteArray& file : {QByteArray("f"), QByteArray("sub/f"), QByteArray("other/f")}) {
        QFile made(QFile::decodeName(base + '/' + file));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    bool made = true;
    for (const auto& [link, target] : c.links) {
        QByteArray resolved = target;
        makeLink(resolved.replace('@', base), base + '/' + link, &made);
        if (!made) GTEST_SKIP() << noLinks;
    }
    for (int i = 1; i <= c.chain; ++i) {
        makeLink(i == c.chain ? QByteArray("f") : "l" + QByteArray::number(i + 1),
                 base + "/l" + QByteArray::number(i), &made);
        if (!made) GTEST_SKIP() << noLinks;
    }
    const QByteArray expected = QByteArray(c.reached).replace('@', base);
    EXPECT_EQ(QFile::decodeName(DirectoryEntry::followFinalLinks(base + '/' + c.asked)),
              QFile::decodeName(expected.startsWith(base) || expected.startsWith('/')
                                    ? expected
                                    : base + '/' + expected));
#ifndef _WIN32
    if (c.chain > 0) {
        // The kernel's own verdict on the same chain.
        const int fd = ::open(base + "/l1", O_RDONLY | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(fd >= 0, c.chain <= DirectoryEntry::maxLinks) << std::strerror(error);
        if (fd < 0) {
            EXPECT_EQ(error, ELOOP);
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Links, FollowFinalLinks,
    ::testing::Values(
        FollowCase{"NotALink", {}, "sub/f", "sub/f"},
        FollowCase{"NothingThere", {}, "sub/missing", "sub/missing"},
        FollowCase{"RelativeTargetFromTheLinksFolder", {{"sub/l", "f"}}, "sub/l", "sub/f"},
        FollowCase{"AbsoluteTarget", {{"sub/l", "@/other/f"}}, "sub/l", "@/other/f"},
        // A save follows a dangling link to the file it names.
        FollowCase{"Dangling", {{"sub/l", "missing"}}, "sub/l", "sub/missing"},
        FollowCase{"ThroughTwoFolders",
                   {{"sub/l", "../other/m"}, {"other/m", "f"}},
                   "sub/l",
                   "sub/../other/f"},
        // A link in the folder part is the system's to follow, not this one's.
        FollowCase{
            "OnlyTheFinalLinks", {{"linked", "sub"}, {"sub/l", "f"}}, "linked/l", "linked/f"},
        FollowCase{"AChainTheKernelFollows", {}, "l1", "f", DirectoryEntry::maxLinks},
        // One more, and the kernel refuses the path (ELOOP): the last link is
        // the entry, which exists() then says is no file.
        FollowCase{"AChainTooLong", {}, "l1", "l41", DirectoryEntry::maxLinks + 1},
        // A loop ends: after forty links it stands where it began.
        FollowCase{"ALoop", {{"l1", "l2"}, {"l2", "l1"}}, "l1", "l1"}),
    [](const auto& c) { return std::string(c.param.name); });

EntryStatus statusOf(const QByteArray& path) {
    EntryStatus st;
    EXPECT_EQ(FileAccess::status(path, FileAccess::Links::Follow, st), 0) << path.constData();
    return st;
}

TEST(DirectoryEntryIsIn, TheFolderTheEntryLiesInOnceLinksAreFollowed) {
    fixtures::TemporaryFolder root;
    const QByteArray base = encoded(root.path());
    ASSERT_TRUE(makeFolder(base + "/sub"));
    ASSERT_TRUE(makeFolder(base + "/other"));
    bool made = true;
    makeLink("../other/sheet.bmp", base + "/sub/link", &made);
    if (!made) GTEST_SKIP() << noLinks;
    makeLink("other", base + "/bound", &made);
    if (!made) GTEST_SKIP() << noLinks;
    const EntryStatus sub = statusOf(base + "/sub");
    const EntryStatus other = statusOf(base + "/other");

    EXPECT_TRUE(DirectoryEntry(root.filePath("sub/sheet.bmp")).isIn(sub));
    EXPECT_FALSE(DirectoryEntry(root.filePath("sub/sheet.bmp")).isIn(other));
    // The link leads into the other folder, dangling.
    EXPECT_TRUE(DirectoryEntry(root.filePath("sub/link")).isIn(other));
    EXPECT_FALSE(DirectoryEntry(root.filePath("sub/link")).isIn(sub));
    // A folder reached by another path is the same folder.
    EXPECT_TRUE(DirectoryEntry(root.filePath("bound/sheet.bmp")).isIn(other));
    // A file where the folder would be holds no entry, though its status is at hand.
    QFile file(root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_FALSE(DirectoryEntry(root.filePath("file/sheet.bmp")).isIn(statusOf(base + "/file")));
}

// The listing's kinds, as the system gives them or, faked, as file systems
// that do not say give them.
#ifndef _WIN32
dirent* untypedReaddir(DIR* dir) {
    dirent* entry = FileCalls::system.readdir(dir);
    if (entry) entry->d_type = DT_UNKNOWN;
    return entry;
}
#endif

std::map<std::string, Kind> listed(const QByteArray& folder) {
    std::map<std::string, Kind> kinds;
    DirectoryEntry::forEachIn(folder, [&kinds](int, const DirectoryEntry::Listed& entry) {
        kinds[entry.name] = entry.kind;
        return true;
    });
    return kinds;
}

class ListingKinds : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = encoded(root_.path());
        ASSERT_TRUE(makeFolder(base_ + "/folder"));
        QFile file(QFile::decodeName(base_ + "/file.bmp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        makeLink("file.bmp", base_ + "/link.bmp", &linksMade_);
        makeLink("missing", base_ + "/dangling.bmp", &linksMade_);
#ifndef _WIN32
        // A FIFO is POSIX's: Windows keeps none in a folder.
        ASSERT_EQ(::mkfifo(base_ + "/fifo.bmp", 0600), 0);
#endif
    }
    fixtures::TemporaryFolder root_;
    QByteArray base_;
    bool linksMade_ = true;
};

TEST_F(ListingKinds, AreWhatTheSystemSays) {
    if (!linksMade_) GTEST_SKIP() << noLinks;
    const std::map<std::string, Kind> kinds = listed(base_);
    std::map<std::string, Kind> expected = {{"dangling.bmp", Kind::Link},
                                            {"file.bmp", Kind::Regular},
                                            {"folder", Kind::Folder},
                                            {"link.bmp", Kind::Link}};
#ifndef _WIN32
    expected["fifo.bmp"] = Kind::Other;
#endif
    if (kinds.size() == expected.size() && kinds.at("file.bmp") == Kind::Unknown) {
        GTEST_SKIP() << "this file system does not say what its entries are";
    }
    EXPECT_EQ(kinds, expected);
}

TEST_F(ListingKinds, AreUnknownWhereTheFileSystemDoesNotSay) {
#ifdef _WIN32
    GTEST_SKIP() << "a listing without the entries' kinds (d_type) is POSIX's: Windows' "
                    "listing gives each entry's attributes";
#else
    FileCalls calls = FileCalls::current();
    calls.readdir = untypedReaddir;
    const FileCalls::Replacement replaced(calls);
    const std::map<std::string, Kind> kinds = listed(base_);
    EXPECT_EQ(kinds.size(), 5u);
    for (const auto& [name, kind] : kinds) EXPECT_EQ(kind, Kind::Unknown) << name;
    // The links are found all the same, by looking each entry up.
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.openFolder(QString::fromUtf8(base_));
    // The list keeps the links it followed and names the one that leads nowhere.
    QStringList links;
    for (const FileList::Link& link : list.links()) links << link.name;
    EXPECT_EQ(links, QStringList{"link.bmp"});
    QList<QByteArray> passedOver;
    for (const FileList::PassedOver& p : list.passedOver()) passedOver << p.name;
    EXPECT_TRUE(passedOver.contains("dangling.bmp"));
#endif
}

TEST_F(ListingKinds, StopWhenTheVisitSaysSo) {
    int visits = 0;
    DirectoryEntry::forEachIn(base_, [&visits](int, const DirectoryEntry::Listed&) {
        ++visits;
        return false;
    });
    EXPECT_EQ(visits, 1);
}

// A listing's failures: each throws with the folder shown and the system's reason.
struct ListingFault {
    int afterEntries = -1;  // readdir fails after this many; -1 never
    int closeError = 0;
    int openError = 0;
    int fdopendirError = 0;
};
ListingFault fault;
int readSoFar = 0;

#ifdef _WIN32
// The same faults through WinCalls: the listing's reads (which hand out the
// entries a batch at a time), its close, the folder's open and its handle made
// a descriptor (EMFILE where POSIX has no stream).
BOOL WINAPI faultyListing(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    const bool listing = kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo;
    if (!listing) return WinCalls::system.getFileInformationByHandleEx(file, kind, info, size);
    if (fault.afterEntries >= 0 && readSoFar >= fault.afterEntries) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    const BOOL got = WinCalls::system.getFileInformationByHandleEx(file, kind, info, size);
    for (auto* at = static_cast<const unsigned char*>(info); got;) {
        ++readSoFar;
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
    }
    return got;
}

int faultyClose(int fd) {
    WinCalls::system.close(fd);
    if (!fault.closeError) return 0;
    errno = fault.closeError;
    return -1;
}

HANDLE WINAPI faultyCreateFile(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
    if (fault.openError && (access & FILE_LIST_DIRECTORY) && (flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return WinCalls::system.createFile(path, access, share, security, disposition, flags, model);
}

int faultyOpenOsfHandle(intptr_t handle, int flags) {
    if (!fault.fdopendirError) return WinCalls::system.openOsfHandle(handle, flags);
    errno = EMFILE;
    return -1;
}
#else
dirent* faultyReaddir(DIR* dir) {
    if (fault.afterEntries >= 0 && readSoFar >= fault.afterEntries) {
        errno = EIO;
        return nullptr;
    }
    ++readSoFar;
    return FileCalls::system.readdir(dir);
}

int faultyClosedir(DIR* dir) {
    FileCalls::system.closedir(dir);
    if (!fault.closeError) return 0;
    errno = fault.closeError;
    return -1;
}

int faultyOpenat(int folder, const char* path, int flags, mode_t mode) {
    if (fault.openError && (flags & O_DIRECTORY)) {
        errno = fault.openError;
        return -1;
    }
    return FileCalls::system.openat(folder, path, flags, mode);
}

DIR* faultyFdopendir(int fd) {
    if (!fault.fdopendirError) return FileCalls::system.fdopendir(fd);
    errno = fault.fdopendirError;
    return nullptr;
}
#endif

struct ListingErrorCase {
    const char* name;
    QString folder =
        {};  // under the temporary root, which holds a folder "frames" and a file "file"
    ListingFault fault;
    int error;
    bool held = false;  // through a HeldFolder
};

void PrintTo(const ListingErrorCase& c, std::ostream* os) { *os << c.name; }

class ListingErrors : public ::testing::TestWithParam<ListingErrorCase> {};

TEST_P(ListingErrors, ThrowWithTheFolderAndTheSystemsReason) {
    const ListingErrorCase& c = GetParam();
    fixtures::TemporaryFolder root;
    const QString frames = root.filePath(QStringLiteral("frames"));
    ASSERT_TRUE(QDir().mkpath(frames));
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        QFile made(frames + u'/' + QLatin1String(name));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    QFile file(root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString folder = root.filePath(c.folder);
    const HeldFolder held(encoded(c.held ? folder : frames));

    fault = c.fault;
    readSoFar = 0;
#ifdef _WIN32
    WinCalls calls = WinCalls::current();
    calls.getFileInformationByHandleEx = faultyListing;
    calls.close = faultyClose;
    calls.createFile = faultyCreateFile;
    calls.openOsfHandle = faultyOpenOsfHandle;
    const WinCalls::Replacement replaced(calls);
#else
    FileCalls calls = FileCalls::current();
    calls.readdir = faultyReaddir;
    calls.closedir = faultyClosedir;
    calls.openat = faultyOpenat;
    calls.fdopendir = faultyFdopendir;
    const FileCalls::Replacement replaced(calls);
#endif
    int visits = 0;
    const auto visit = [&visits](int, const DirectoryEntry::Listed&) {
        ++visits;
        return true;
    };
    try {
        if (c.held) {
            ASSERT_TRUE(held.isOpen());
            DirectoryEntry::forEachIn(held, QStringLiteral("shown frames"), visit);
        } else {
            DirectoryEntry::forEachIn(encoded(folder), visit);
        }
        ADD_FAILURE() << "the listing did not fail";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.file(), c.held ? QStringLiteral("shown frames") : folder);
        EXPECT_EQ(e.reason(), PlatformError::systemReason(c.error));
    }
    if (c.fault.afterEntries >= 0) {
        EXPECT_LE(visits, c.fault.afterEntries);
    }
}

#ifdef _WIN32
// No descriptor for the folder's handle; the three entries handed out in one
// read, so that the first read fails.
constexpr int noStreamError = EMFILE;
constexpr int heldReadEntries = 0;
#else
constexpr int noStreamError = ENOMEM;
constexpr int heldReadEntries = 2;
#endif

INSTANTIATE_TEST_SUITE_P(
    Faults, ListingErrors,
    ::testing::Values(
        ListingErrorCase{"NoSuchFolder", "missing", {}, ENOENT},
        ListingErrorCase{"AFile", "file", {}, ENOTDIR},
        // Refused as another user's folder refuses it, as root too.
        ListingErrorCase{"OpenRefused", "frames", {.openError = EACCES}, EACCES},
        ListingErrorCase{"NoStream", "frames", {.fdopendirError = ENOMEM}, noStreamError},
        ListingErrorCase{"ReadFailsAtOnce", "frames", {.afterEntries = 0}, EIO},
        ListingErrorCase{"ReadFailsPartWay", "frames", {.afterEntries = 3}, EIO},
        ListingErrorCase{"CloseFails", "frames", {.closeError = EIO}, EIO},
        ListingErrorCase{"HeldReadFails", "frames", {.afterEntries = heldReadEntries}, EIO, true}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
