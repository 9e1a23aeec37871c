// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/entry_identity.h"
#include "platform/file_list.h"
#include "platform/file_name_order.h"
#include "platform/platform_error.h"
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"
#ifdef _WIN32
#include "platform/windows/win_calls.h"
#else
#include "platform/posix/file_calls.h"
#include "support/other_user.h"
#endif

namespace {

struct OrderCase {
    const char16_t* before;
    const char16_t* after;
};

void expectBefore(const QString& a, const QString& b) {
    EXPECT_TRUE(FileNameOrder::less(a, b)) << a.toStdString() << " < " << b.toStdString();
    EXPECT_FALSE(FileNameOrder::less(b, a)) << b.toStdString() << " < " << a.toStdString();
}

// Pairs in the order the file list shows them.
TEST(FileNameOrder, OrdersPairs) {
    const std::vector<OrderCase> cases = {
        {u"ship2.bmp", u"ship10.bmp"},
        {u"ship9.bmp", u"ship10.bmp"},
        {u"ship1.bmp", u"ship01a.bmp"},
        {u"a.bmp", u"B.bmp"},
        {u"A.bmp", u"b.bmp"},
        {u"Ship3.bmp", u"ship10.bmp"},
        {u"ship.bmp", u"ship0.bmp"},
        {u"ship", u"ship.bmp"},
        {u"x1y2", u"x1y10"},
        {u"x2y1", u"x10y0"},
        {u"frame1", u"framea"},  // a digit sorts before a letter
        // Code units, where a collating locale would put the second name first.
        {u"a-b.bmp", u"a_b.bmp"},
        {u"f.bmp", u"\u00e9.bmp"},
        // Letters outside ASCII: case ignored, digits still by value.
        {u"\u00e9clair2.bmp", u"\u00c9CLAIR10.bmp"},
        {u"\u00c4rger1.bmp", u"\u00e4rger2.bmp"},
        {u"\u03a3\u039a\u0391\u03a6\u039f\u03a32.bmp",
         u"\u03c3\u03ba\u03b1\u03c6\u03bf\u03c210.bmp"},
        {u"\u043a\u043e\u0440\u0430\u0431\u043b\u044c9.bmp",
         u"\u041a\u041e\u0420\u0410\u0411\u041b\u042c10.bmp"},
        // Digit runs longer than any machine integer.
        {u"f99999999999999999999.bmp", u"f100000000000000000000.bmp"},
        {u"f123456789012345678901234567890.bmp", u"f123456789012345678901234567891.bmp"},
        {u"f0000000000000000000000000000009.bmp", u"f10.bmp"},
        {u"f18446744073709551615.bmp", u"f18446744073709551616.bmp"},
    };
    for (const auto& c : cases) {
        expectBefore(QString::fromUtf16(c.before), QString::fromUtf16(c.after));
    }
}

// Names equal but for case or leading zeros, in the order the file list shows
// them: the names' code units decide, so capitals and leading zeros come first.
TEST(FileNameOrder, TiesStandOneWayRound) {
    const std::vector<std::pair<QString, QString>> ties = {
        {QStringLiteral("ship007.bmp"), QStringLiteral("ship7.bmp")},
        {QStringLiteral("A.bmp"), QStringLiteral("a.bmp")},
        {QStringLiteral("SHIP.bmp"), QStringLiteral("ship.bmp")},
        {QStringLiteral("Ship1.BMP"), QStringLiteral("ship01.bmp")},
        {QStringLiteral("\u00c9t\u00e9.bmp"), QStringLiteral("\u00e9t\u00e9.bmp")},
    };
    for (const auto& [a, b] : ties) {
        EXPECT_EQ(FileNameOrder::compareFolded(FileNameOrder::key(a).folded,
                                               FileNameOrder::key(b).folded),
                  0)
            << a.toStdString() << " vs " << b.toStdString();
        expectBefore(a, b);
        EXPECT_FALSE(FileNameOrder::less(a, a));
    }
}

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    void touch(const QString& name) const { fixtures::writeBytes(at(name), QByteArray("x")); }

    QStringList listed() const { return FileList::read(dir.path(), QStringLiteral("*.bmp")); }

    QTemporaryDir dir;
};

TEST_F(FileListTest, MatchesTheExtensionInAnyCaseAndNothingElse) {
    const QStringList names = {"a.BMP", "b.Bmp",     "c.bmp", "d.bmpx", "e.bm",
                               "f.txt", "g.bmp.txt", "bmp",   "h_bmp",  ".thumb.bmp"};
    for (const QString& name : names) touch(name);
    EXPECT_EQ(listed(), QStringList({"a.BMP", "b.Bmp", "c.bmp"}));
    // A name alone is judged as the listing judges the file: a hidden one never matches.
    for (const QString& name : names) {
        EXPECT_EQ(FileList::matches(name, QStringLiteral("*.bmp")), listed().contains(name))
            << name.toStdString();
    }
}

TEST_F(FileListTest, SortsNumbersByValueAndIgnoresCase) {
    for (const char* name :
         {"ship10.bmp", "SHIP1.bmp", "ship2.bmp", "Ship3.bmp", "ship100.bmp", "ship20.BMP"}) {
        touch(QString::fromLatin1(name));
    }
    EXPECT_EQ(listed(), QStringList({"SHIP1.bmp", "ship2.bmp", "Ship3.bmp", "ship10.bmp",
                                     "ship20.BMP", "ship100.bmp"}));
}

TEST_F(FileListTest, OrderOfEqualValuedNamesDoesNotDependOnTheFolder) {
    QStringList names = {"ship7.bmp", "ship007.bmp", "SHIP7.bmp", "ship07.bmp"};
    QStringList expected = {"SHIP7.bmp", "ship007.bmp", "ship07.bmp", "ship7.bmp"};
    // Where the folder ignores letter case (Windows) SHIP7.bmp is ship7.bmp.
    const std::optional<bool> apart = EntryIdentity::tellsCaseApart(dir.path());
    ASSERT_TRUE(apart.has_value());
    if (!*apart) {
        names.removeAll(QStringLiteral("SHIP7.bmp"));
        expected.removeAll(QStringLiteral("SHIP7.bmp"));
    }
    for (const QString& n : names) touch(n);
    const QStringList first = listed();
    EXPECT_EQ(first, expected);

    // The same names made in the opposite order, in another folder.
    QTemporaryDir other;
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        fixtures::writeBytes(other.path() + QLatin1Char('/') + *it, QByteArray("x"));
    }
    EXPECT_EQ(FileList::read(other.path(), QStringLiteral("*.bmp")), first);
}

TEST_F(FileListTest, ListsOnlyRegularFilesAndLinksToThem) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs, sockets and devices in a folder are POSIX's, and so are its links here "
                    "(Wine 8 makes no symbolic links)";
#else
    touch(QStringLiteral("frame1.bmp"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.bmp")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at(QStringLiteral("fifo.bmp"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), at(QStringLiteral("zero.bmp"))));
    {
        const QByteArray path = QFile::encodeName(at(QStringLiteral("sock.bmp")));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFile::link(at(QStringLiteral("gone.bmp")), at(QStringLiteral("broken.bmp"))));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("frame1.bmp")), at(QStringLiteral("frame2.bmp"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("loop.bmp"), at(QStringLiteral("loop.bmp"))));
    touch(QStringLiteral(".hidden.bmp"));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("gone.bmp")), at(QStringLiteral(".broken.bmp"))));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("gone.txt")), at(QStringLiteral("broken.txt"))));

    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.setFolder(dir.path());
    EXPECT_TRUE(list.readable());
    EXPECT_EQ(list.entries(), QStringList({"frame1.bmp", "frame2.bmp"}));
    // The links that cannot be followed are kept apart with the system's
    // reason, and whatever else is no file with what it is (a FIFO, a folder,
    // a link to a device), hidden ones and ones the pattern does not match
    // excepted.
    QStringList passedOver;
    for (const FileList::PassedOver& p : list.passedOver())
        passedOver << QString::fromUtf8(p.name) + QStringLiteral(": ") + p.reason;
    EXPECT_EQ(
        passedOver,
        QStringList(
            {"broken.bmp: a link that leads nowhere: " + PlatformError::systemReason(ENOENT),
             QStringLiteral("fifo.bmp: a FIFO, not a file"),
             QStringLiteral("folder.bmp: a folder, not a file"),
             "loop.bmp: a link that cannot be followed: " + PlatformError::systemReason(ELOOP),
             QStringLiteral("sock.bmp: a socket, not a file"),
             QStringLiteral("zero.bmp: a link to a device, not to a file")}));
    // The same through a held folder.
    FileList held;
    held.setPattern(QStringLiteral("*.bmp"));
    held.openFolder(dir.path());
    EXPECT_EQ(held.entries(), list.entries());
    EXPECT_EQ(held.passedOver().size(), 6);

    // A file system whose listing does not say what its entries are (XFS
    // without ftype, some FUSE ones): each is looked up, and the same are listed.
    FileCalls untyped = FileCalls::system;
    untyped.readdir = [](DIR* folder) {
        dirent* entry = FileCalls::system.readdir(folder);
        if (entry) entry->d_type = DT_UNKNOWN;
        return entry;
    };
    const FileCalls::Replacement replacement(untyped);
    for (const bool holding : {false, true}) {
        SCOPED_TRACE(holding ? "held" : "by its path");
        FileList blind;
        blind.setPattern(QStringLiteral("*.bmp"));
        if (holding) {
            blind.openFolder(dir.path());
        } else {
            blind.setFolder(dir.path());
        }
        EXPECT_EQ(blind.entries(), list.entries());
        EXPECT_EQ(blind.passedOver().size(), 6);
    }
#endif
}

// Wherever the system's order puts it, a name that is not valid UTF-8 leaves
// out only itself, and is told apart.
TEST_F(FileListTest, ANameThatIsNotUtf8LeavesOutOnlyItself) {
#ifdef _WIN32
    GTEST_SKIP() << "bytes that are no UTF-8 in a name are POSIX's: a Windows name is UTF-16";
#else
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(QStringLiteral("ship%1.bmp").arg(i));
        touch(names.back());
    }
    const QByteArray odd = QFile::encodeName(dir.path()) + "/ship\xff.bmp";
    fixtures::writeBytes(at(QStringLiteral("made.bmp")), QByteArray("x"));
    ASSERT_EQ(
        ::rename(QFile::encodeName(at(QStringLiteral("made.bmp"))).constData(), odd.constData()),
        0);
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.setFolder(dir.path());
    EXPECT_EQ(list.entries(), names);
    EXPECT_EQ(list.unlisted(), QStringList{"ship\\xFF.bmp"});
    ASSERT_EQ(::unlink(odd.constData()), 0);
#endif
}

TEST_F(FileListTest, ReadsTheFolderOnlyWhenFolderOrPatternIsSet) {
    touch(QStringLiteral("a.bmp"));
    FileList list;
    list.setFolder(dir.path());
    EXPECT_EQ(list.entries(), QStringList({"a.bmp"}));  // every file before a pattern is set

    touch(QStringLiteral("b.bmp"));
    touch(QStringLiteral("c.txt"));
    EXPECT_EQ(list.count(), 1);

    list.setPattern(QStringLiteral("*.bmp"));
    EXPECT_EQ(list.entries(), QStringList({"a.bmp", "b.bmp"}));

    touch(QStringLiteral("d.bmp"));
    ASSERT_TRUE(QFile::remove(at(QStringLiteral("a.bmp"))));
    EXPECT_EQ(list.entries(), QStringList({"a.bmp", "b.bmp"}));
    list.setFolder(dir.path());
    EXPECT_EQ(list.entries(), QStringList({"b.bmp", "d.bmp"}));
}

// Held open, the folder is the one listed first, its path switched to
// another meanwhile: a reread lists it again, and its files open through the
// descriptor. By path, the list follows the path.
TEST_F(FileListTest, AHeldFolderStaysTheOneOpenedWhateverBecomesOfItsPath) {
#ifdef _WIN32
    GTEST_SKIP() << "a link swapped under a held folder's path is POSIX's here (Wine 8 makes no "
                    "symbolic links)";
#else
    const QString first = at(QStringLiteral("first"));
    const QString second = at(QStringLiteral("second"));
    const QString latest = at(QStringLiteral("latest"));
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
    fixtures::writeBytes(first + QStringLiteral("/a.bmp"), "a");
    fixtures::writeBytes(second + QStringLiteral("/b.bmp"), "b");
    ASSERT_TRUE(QFile::link(first, latest));

    FileList held;
    held.openFolder(latest);
    FileList byPath;
    byPath.setFolder(latest);
    ASSERT_TRUE(QFile::remove(latest));
    ASSERT_TRUE(QFile::link(second, latest));
    held.setPattern(QStringLiteral("*.bmp"));
    byPath.setPattern(QStringLiteral("*.bmp"));

    EXPECT_TRUE(held.readable());
    EXPECT_EQ(held.entries(), QStringList({"a.bmp"}));
    EXPECT_EQ(byPath.entries(), QStringList({"b.bmp"}));
    EXPECT_EQ(byPath.folderFd(), -1);
    ASSERT_GE(held.folderFd(), 0);
    struct stat st{};
    EXPECT_EQ(::fstatat(held.folderFd(), "a.bmp", &st, 0), 0);

    FileList missing;
    missing.openFolder(at(QStringLiteral("none")));
    EXPECT_FALSE(missing.readable());
    missing.setPattern(QStringLiteral("*.bmp"));
    EXPECT_FALSE(missing.readable());
#endif
}

TEST_F(FileListTest, SelectsOnlyEntriesItHas) {
    touch(QStringLiteral("a.bmp"));
    touch(QStringLiteral("b.bmp"));
    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.setFolder(dir.path());
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(list.selectedName(), QString());

    list.select(1);
    EXPECT_EQ(list.selectedName(), QStringLiteral("b.bmp"));
    for (int bad : {2, -1, 451}) {
        EXPECT_THROW(list.select(bad), PlatformError) << bad;
        EXPECT_EQ(list.selectedIndex(), 1) << "a failed select moved the selection";
    }
    list.setFolder(dir.path());
    EXPECT_EQ(list.selectedIndex(), -1);
}

TEST_F(FileListTest, MissingOrUnreadableFolderGivesNoEntries) {
    touch(QStringLiteral("a.bmp"));
    const QStringList folders = {at(QStringLiteral("missing")), at(QStringLiteral("a.bmp"))};
    for (const QString& folder : folders) {
        FileList list;
        list.setPattern(QStringLiteral("*.bmp"));
        list.setFolder(folder);
        EXPECT_FALSE(list.readable()) << folder.toStdString();
        EXPECT_EQ(list.count(), 0) << folder.toStdString();
        EXPECT_THROW(list.select(0), PlatformError);
    }

    // A readable folder after an unreadable one is readable again.
    FileList list;
    list.setFolder(at(QStringLiteral("missing")));
    list.setFolder(dir.path());
    EXPECT_TRUE(list.readable());
    EXPECT_EQ(list.count(), 1);
}

// Names Qt cannot hold are left out of the listing and kept apart, for the
// count's reason to name; a hidden one is left out as any hidden file is, and
// one that is no regular file or does not match is none of the list's business.
TEST_F(FileListTest, KeepsApartTheMatchingFilesWhoseNamesAreNotUtf8) {
#ifdef _WIN32
    GTEST_SKIP() << "bytes that are no UTF-8 in a name are POSIX's: a Windows name is UTF-16";
#else
    touch(QStringLiteral("a.bmp"));
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    const QList<QByteArray> files{"\xfe.bmp", "b\xff.BMP", ".\xff.bmp", "\xfd.txt"};
    const QByteArray subFolder = folder + "\xfc.bmp";
    // QTemporaryDir cannot remove names that QString does not hold.
    const auto removeRaw = qScopeGuard([&] {
        for (const QByteArray& name : files) ::unlink((folder + name).constData());
        ::rmdir(subFolder.constData());
    });
    for (const QByteArray& name : files) {
        touch(QStringLiteral("made"));
        ASSERT_EQ(::rename((folder + "made").constData(), (folder + name).constData()), 0)
            << name.toStdString();
    }
    ASSERT_EQ(::mkdir(subFolder.constData(), 0700), 0);

    FileList list;
    list.setPattern(QStringLiteral("*.bmp"));
    list.setFolder(dir.path());
    EXPECT_TRUE(list.readable());
    EXPECT_EQ(list.entries(), QStringList({"a.bmp"}));
    EXPECT_EQ(list.unlisted(), QStringList({"\\xFE.bmp", "b\\xFF.BMP"}));
#endif
}

// The folder's entries come back only part of the way, then the system fails
// the read: the folder is unreadable, never listed short.
TEST_F(FileListTest, AFolderThatCannotBeReadToTheEndHasNoEntries) {
    for (int i = 0; i < 40; ++i) touch(fixtures::frameName(i));
    for (const int before : {0, 1, 30}) {
        SCOPED_TRACE(before);
        static int left = 0;
        left = before;
#ifdef _WIN32
        // Windows reads a folder a batch of entries at a time: the read after
        // the one that hands out the first before entries fails.
        WinCalls calls = WinCalls::system;
        calls.getFileInformationByHandleEx = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                LPVOID info, DWORD size) -> BOOL {
            if (kind != FileIdBothDirectoryInfo && kind != FileIdBothDirectoryRestartInfo) {
                return WinCalls::system.getFileInformationByHandleEx(file, kind, info, size);
            }
            if (left <= 0) {
                SetLastError(ERROR_IO_DEVICE);
                return FALSE;
            }
            const BOOL got = WinCalls::system.getFileInformationByHandleEx(file, kind, info, size);
            for (auto* at = static_cast<const unsigned char*>(info); got; --left) {
                const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
                if (entry->NextEntryOffset == 0) break;
                at += entry->NextEntryOffset;
            }
            return got;
        };
        using Faults = WinCalls::Replacement;
#else
        FileCalls calls = FileCalls::system;
        calls.readdir = [](DIR* d) -> dirent* {
            if (left-- > 0) return FileCalls::system.readdir(d);
            errno = EIO;
            return nullptr;
        };
        using Faults = FileCalls::Replacement;
#endif
        FileList list;
        list.setPattern(QStringLiteral("*.bmp"));
        {
            const Faults faults(calls);
            list.setFolder(dir.path());
        }
        EXPECT_FALSE(list.readable());
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(list.unlisted(), QStringList());
        list.setFolder(dir.path());
        EXPECT_EQ(list.count(), 40);
    }
}

#ifndef _WIN32
// Runs check in a child process as the unprivileged user "nobody" when the tests
// run as root (as CI does), since permissions do not bind the superuser;
// otherwise runs it here. True when check held.
bool holdsUnprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

TEST_F(FileListTest, FolderWithoutReadPermissionGivesNoEntries) {
#ifdef _WIN32
    GTEST_SKIP() << "permission bits and another user id are POSIX's";
#else
    if (::geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        const QString why = fixtures::whyUnreachable(dir.path(), nobody, nobody, nobody);
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    }
    const QString locked = at(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    fixtures::writeBytes(locked + QStringLiteral("/a.bmp"), QByteArray("x"));
    // Anyone may pass through to the folder; only its owner may list it.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner |
                                                      QFileDevice::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(
        locked, QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther));
    EXPECT_TRUE(holdsUnprivileged([&] {
        FileList list;
        list.setFolder(locked);
        return !list.readable() && list.count() == 0 && QFileInfo(locked).isDir();
    }));
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
}

}  // namespace
