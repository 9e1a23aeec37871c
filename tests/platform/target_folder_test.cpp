// SPDX-License-Identifier: MIT
// TargetFolder: where a save would write, links followed as the kernel follows
// them with fs.protected_symlinks on. Rows with links of other users need root
// (to give a link away) and skip otherwise.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <functional>
#include <string>

#include "platform/entry_status.h"
#include "platform/file_access.h"
#include "platform/platform_error.h"
#include "platform/target_folder.h"
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"

namespace {

#ifdef _WIN32
// Users are told apart by ids on POSIX alone here, and modes are POSIX's.
using uid_t = unsigned;
using mode_t = unsigned;
#endif

// Two users besides whoever runs the tests.
constexpr uid_t folderOwner = 60001;
constexpr uid_t stranger = 60002;

// What a row builds under root and how the walk must end: in folder (a path
// under root) with name, or refused with a reason that contains refusal.
struct Walked {
    QString path;  // what the save is given, under root
    QString folder;
    QByteArray name;
    QString refusal;
    QString skip;
};

struct Row {
    const char* name;
    std::function<void(const QString& root, Walked&)> make;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

QString at(const QString& root, const QString& name) { return root + QLatin1Char('/') + name; }

#ifdef _WIN32
void makeFolder(const QString& path, mode_t) { ASSERT_TRUE(QDir().mkpath(path)); }

// A symbolic link at path to target as given; the row skips where the system
// makes none (Wine 8's CreateSymbolicLinkW says it did and makes nothing).
void makeLink(const QString& target, const QString& path, Walked& w) {
    const QString link = QDir::toNativeSeparators(path);
    const QString to = QDir::toNativeSeparators(target);
    const QFileInfo reached(QFileInfo(path).dir(), target);
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (reached.isDir()) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    CreateSymbolicLinkW(reinterpret_cast<const wchar_t*>(link.utf16()),
                        reinterpret_cast<const wchar_t*>(to.utf16()), flags);
    if (GetFileAttributesW(reinterpret_cast<const wchar_t*>(link.utf16())) ==
        INVALID_FILE_ATTRIBUTES) {
        w.skip = QStringLiteral("this system makes no symbolic links (Wine 8 makes none)");
    }
}

void linkOwnedBy(const QString&, const QString&, uid_t, Walked& w) {
    w.skip = QStringLiteral("another user's link is told by its user id, which is POSIX's");
}

void giveTo(const QString&, uid_t, Walked& w) {
    w.skip = QStringLiteral("another user's folder is told by its user id, which is POSIX's");
}
#else
void makeFolder(const QString& path, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
}

void makeLink(const QString& target, const QString& path, Walked&) {
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
              0);
}

// A symbolic link at path owned by uid; the row skips where that cannot be.
void linkOwnedBy(const QString& target, const QString& path, uid_t uid, Walked& w) {
    const QByteArray p = QFile::encodeName(path);
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), p.constData()), 0);
    if (lchown(p.constData(), uid, uid) != 0) {
        w.skip = QStringLiteral("cannot give a link to another user here (needs root)");
    }
}

void giveTo(const QString& path, uid_t uid, Walked& w) {
    if (chown(QFile::encodeName(path).constData(), uid, uid) != 0) {
        w.skip = QStringLiteral("cannot give a folder to another user here (needs root)");
    }
}
#endif

// link0.bmp to link1.bmp and so on, the last of count links to sheet.bmp.
void makeChain(const QString& root, int count, Walked& w) {
    for (int i = 0; i < count; ++i) {
        const QString target =
            i + 1 < count ? QStringLiteral("link%1.bmp").arg(i + 1) : QStringLiteral("sheet.bmp");
        makeLink(target, at(root, QStringLiteral("link%1.bmp").arg(i)), w);
    }
}

const QString otherUsersLink = QStringLiteral(
    "is another user's symbolic link, in a folder that others may write to: it is not followed, "
    "as no link planted by others is, anywhere on the path");

const Row rows[] = {
    {"PlainName",
     [](const QString& root, Walked& w) {
         w.path = at(root, "sheet.bmp");
         w.folder = root;
         w.name = "sheet.bmp";
     }},
    {"OwnLinkInASharedFolderIsFollowed",
     [](const QString& root, Walked& w) {
         makeFolder(at(root, "private"), 0700);
         makeFolder(at(root, "shared"), 01777);
         makeLink(at(root, "private/sheet.bmp"), at(root, "shared/sheet.bmp"), w);
         w.path = at(root, "shared/sheet.bmp");
         w.folder = at(root, "private");
         w.name = "sheet.bmp";
     }},
    {"AnotherUsersLinkInASharedFolderIsRefused",
     [](const QString& root, Walked& w) {
         makeFolder(at(root, "private"), 0700);
         fixtures::writeBytes(at(root, "private/victim.bmp"), "the victim's file");
         makeFolder(at(root, "shared"), 01777);
         giveTo(at(root, "shared"), folderOwner, w);
         linkOwnedBy(at(root, "private/victim.bmp"), at(root, "shared/sheet.bmp"), stranger, w);
         w.path = at(root, "shared/sheet.bmp");
         w.refusal = otherUsersLink;
     }},
    // The kernel trusts the folder's owner's links there, and so does the save.
    {"FolderOwnersLinkInASharedFolderIsFollowed",
     [](const QString& root, Walked& w) {
         makeFolder(at(root, "shared"), 01777);
         giveTo(at(root, "shared"), folderOwner, w);
         linkOwnedBy(at(root, "sheet.bmp"), at(root, "shared/sheet.bmp"), folderOwner, w);
         w.path = at(root, "shared/sheet.bmp");
         w.folder = root;
         w.name = "sheet.bmp";
     }},
    {"AnotherUsersLinkInAFolderNotStickyIsFollowed",
     [](const QString& root, Walked& w) {
         makeFolder(at(root, "open"), 0777);
         giveTo(at(root, "open"), folderOwner, w);
         linkOwnedBy(at(root, "sheet.bmp"), at(root, "open/sheet.bmp"), stranger, w);
         w.path = at(root, "open/sheet.bmp");
         w.folder = root;
         w.name = "sheet.bmp";
     }},
    // A link to a name that does not exist yet would have the save create it.
    {"AnotherUsersDanglingLinkIsRefused",
     [](const QString& root, Walked& w) {
         makeFolder(at(root, "shared"), 01777);
         giveTo(at(root, "shared"), folderOwner, w);
         linkOwnedBy(at(root, "planted.bmp"), at(root, "shared/sheet.bmp"), stranger, w);
         w.path = at(root, "shared/sheet.bmp");
         w.refusal = otherUsersLink;
     }},
    // The folders of the path are judged as the name at its end is.
    {"AnotherUsersLinkAsAFolderOfThePathIsRefused",
     [](const QString& root, Walked& w) {
         makeFolder(at(root, "private"), 0700);
         makeFolder(at(root, "shared"), 01777);
         giveTo(at(root, "shared"), folderOwner, w);
         linkOwnedBy(at(root, "private"), at(root, "shared/out"), stranger, w);
         w.path = at(root, "shared/out/sheet.bmp");
         w.refusal = at(root, "shared/out") + QLatin1Char(' ') + otherUsersLink;
     }},
    // Each link of a chain is judged in its own folder.
    {"OwnLinkToAnotherUsersLinkIsRefused",
     [](const QString& root, Walked& w) {
         makeFolder(at(root, "shared"), 01777);
         giveTo(at(root, "shared"), folderOwner, w);
         linkOwnedBy(at(root, "victim.bmp"), at(root, "shared/planted.bmp"), stranger, w);
         makeLink(at(root, "shared/planted.bmp"), at(root, "sheet.bmp"), w);
         w.path = at(root, "sheet.bmp");
         w.refusal = otherUsersLink;
     }},
    {"OwnChainOfRelativeLinksIsFollowed",
     [](const QString& root, Walked& w) {
         makeFolder(at(root, "a/b"), 0755);
         makeLink(QStringLiteral("b/last.bmp"), at(root, "a/first.bmp"), w);
         makeLink(QStringLiteral("../../sheet.bmp"), at(root, "a/b/last.bmp"), w);
         w.path = at(root, "a/first.bmp");
         w.folder = root;
         w.name = "sheet.bmp";
     }},
    // As far as the kernel follows a path, and not one link further.
    {"ChainOfFortyLinksIsFollowed",
     [](const QString& root, Walked& w) {
         makeChain(root, 40, w);
         w.path = at(root, "link0.bmp");
         w.folder = root;
         w.name = "sheet.bmp";
     }},
    {"ChainOfFortyOneLinksIsRefused",
     [](const QString& root, Walked& w) {
         makeChain(root, 41, w);
         w.path = at(root, "link0.bmp");
         w.refusal = PlatformError::systemReason(ELOOP);
     }},
    {"LinksInALoopAreRefused",
     [](const QString& root, Walked& w) {
         makeLink(QStringLiteral("two.bmp"), at(root, "one.bmp"), w);
         makeLink(QStringLiteral("one.bmp"), at(root, "two.bmp"), w);
         w.path = at(root, "one.bmp");
         w.refusal = PlatformError::systemReason(ELOOP);
     }},
    // The folder missing is named: it is not the one the path shows.
    {"OwnLinkIntoAMissingFolder",
     [](const QString& root, Walked& w) {
         makeLink(at(root, "gone/deeper"), at(root, "out"), w);
         w.path = at(root, "out/sheet.bmp");
         w.refusal = QStringLiteral("the folder %1 does not exist").arg(at(root, "gone"));
     }},
    {"MissingFolder",
     [](const QString& root, Walked& w) {
         w.path = at(root, "missing/sheet.bmp");
         w.refusal = QStringLiteral("the folder does not exist");
     }},
    {"FileInThePath",
     [](const QString& root, Walked& w) {
         fixtures::writeBytes(at(root, "file"), "not a folder");
         w.path = at(root, "file/sheet.bmp");
         w.refusal = QStringLiteral("file is not a folder");
     }},
    {"NameOfAFolder",
     [](const QString& root, Walked& w) {
         w.path = root + QLatin1Char('/');
         w.folder = root;
         w.name = ".";
     }},
};

class TargetFolderWalk : public testing::TestWithParam<Row> {};

TEST_P(TargetFolderWalk, EndsWhereTheKernelWouldLetItOrSaysWhyNot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
#ifndef _WIN32
    // Shared folders must be reachable by the other users too.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
#endif
    Walked w;
    GetParam().make(dir.path(), w);
    ASSERT_FALSE(HasFatalFailure());
    if (!w.skip.isEmpty()) GTEST_SKIP() << w.skip.toStdString();
    try {
        const TargetFolder target(w.path);
        EXPECT_TRUE(w.refusal.isEmpty()) << "not refused";
#ifdef _WIN32
        EntryStatus got;
        EntryStatus expected;
        ASSERT_EQ(FileAccess::statusOfOpen(target.fd(), got), 0);
        ASSERT_EQ(
            FileAccess::status(QFile::encodeName(w.folder), FileAccess::Links::Follow, expected),
            0);
        EXPECT_TRUE(got.device == expected.device && got.inode == expected.inode)
            << "ended in another folder";
        EXPECT_EQ(target.name(), w.name);
#else
        struct stat got{};
        struct stat expected{};
        ASSERT_EQ(fstat(target.fd(), &got), 0);
        ASSERT_EQ(stat(QFile::encodeName(w.folder).constData(), &expected), 0);
        EXPECT_TRUE(got.st_dev == expected.st_dev && got.st_ino == expected.st_ino)
            << "ended in another folder";
        EXPECT_EQ(target.name(), w.name);
        // Open to read, for the sync and the lock.
        EXPECT_EQ(fcntl(target.fd(), F_GETFL) & (O_ACCMODE | O_PATH), O_RDONLY);
#endif
    } catch (const PlatformError& e) {
        EXPECT_FALSE(w.refusal.isEmpty()) << e.message().toStdString();
        EXPECT_EQ(e.file(), w.path);
        EXPECT_TRUE(e.reason().endsWith(w.refusal)) << e.reason().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TargetFolderWalk, testing::ValuesIn(rows),
                         [](const auto& p) { return std::string(p.param.name); });

// /proc/self/fd/N leads to whatever the descriptor holds; its text is only a
// description, which for a deleted file names nothing that a save could
// replace, or the wrong file.
TEST(TargetFolderProcLinks, AreFollowedOnlyToTheFileTheyLeadTo) {
#ifdef _WIN32
    GTEST_SKIP() << "/proc is POSIX's (Linux's)";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString named = at(dir.path(), QStringLiteral("named.bmp"));
    fixtures::writeBytes(named, "a file with a name");
    const int namedFd = open(QFile::encodeName(named).constData(), O_RDONLY);
    ASSERT_GE(namedFd, 0);
    {
        const TargetFolder target(QStringLiteral("/proc/self/fd/%1").arg(namedFd));
        EXPECT_EQ(target.name(), "named.bmp");
    }
    close(namedFd);

    const QString gone = at(dir.path(), QStringLiteral("gone.bmp"));
    fixtures::writeBytes(gone, "a file about to lose its name");
    const int goneFd = open(QFile::encodeName(gone).constData(), O_RDONLY);
    ASSERT_GE(goneFd, 0);
    ASSERT_TRUE(QFile::remove(gone));
    // A file of the deleted one's description must not be taken for it.
    fixtures::writeBytes(gone + QStringLiteral(" (deleted)"), "another file");
    try {
        const TargetFolder target(QStringLiteral("/proc/self/fd/%1").arg(goneFd));
        ADD_FAILURE() << "followed to " << target.name().constData();
    } catch (const PlatformError& e) {
        EXPECT_TRUE(e.reason().endsWith(
            QStringLiteral("is a link to a file that has no name to replace it by")))
            << e.reason().toStdString();
    }
    close(goneFd);
#endif
}

}  // namespace
