// SPDX-License-Identifier: MIT
// AtomicFile: every system call it makes fails in turn through the file-call
// table, and each failure leaves the old file byte for byte and no temporary
// file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/platform_error.h"
#include "support/file_faults.h"
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"

namespace {

// Tests seed the target with the first text and save the second. The two differ in content and in
// length (18 and 37 bytes), so a file half written or cut short equals neither of them when it is
// read back.
const QByteArray oldBytes("the file as it was");
const QByteArray newBytes("the new file, longer than the old one");

using fixtures::folderEntries;
using fixtures::readBytes;

}  // namespace

#ifdef _WIN32

#include <windows.h>

#include "platform/temporary_names.h"
#include "platform/windows/win_calls.h"

namespace {

// The same promise on Windows, its steps failed through WinCalls: the
// portable faults, and the new file's mark for deletion (and its lifting).
BOOL WINAPI failingMark(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    // Only the mark for deletion fails. Any other kind of information is passed on, so the save
    // meets no second fault.
    if (kind == FileDispositionInfo) {
        // The test looks for the system's words for EIO in the reason, so the error set here has
        // to be one that is reported in those words.
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    // The call goes to the system table by name. Asking the current table would lead back into
    // this function while the replacement is installed.
    return WinCalls::system.setFileInformationByHandle(file, kind, info, size);
}

// Each fault gets its own folder holding only the old file. The save must throw, name the target
// and give the I/O error as its reason, and afterwards the folder must look as it did before.
TEST(AtomicFile, EachFailingCallLeavesTheOldFileAndNoTemporaryFile) {
    struct Fault {
        const char* call;
        std::optional<fixtures::SystemStep> step;  // none: the mark for deletion
    };
    for (const Fault& fault : {Fault{"WriteFile", fixtures::SystemStep::Write},
                               Fault{"FlushFileBuffers", fixtures::SystemStep::Sync},
                               Fault{"close", fixtures::SystemStep::Close},
                               Fault{"MoveFileExW", fixtures::SystemStep::Replace},
                               Fault{"SetFileInformationByHandle", std::nullopt}}) {
        SCOPED_TRACE(fault.call);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tilt.bmp"));
        fixtures::writeBytes(path, oldBytes);
        // This copy with the failing mark is prepared for each row, but it is installed only for
        // the row without a step.
        WinCalls calls = WinCalls::current();
        calls.setFileInformationByHandle = failingMark;
        try {
            // Optionals let one of the two be made inside a branch and still live until the save.
            // They are declared within the try block, so leaving it destroys them before the
            // handler and the checks on the folder run.
            std::optional<fixtures::SystemFault> failing;
            std::optional<WinCalls::Replacement> marking;
            if (fault.step) {
                failing.emplace(*fault.step);
            } else {
                marking.emplace(calls);
            }
            AtomicFile::save(path, newBytes);
            // Reached only when nothing was thrown. This failure does not end the test, so the
            // file and the folder are still checked.
            ADD_FAILURE() << "saved";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), path);
            // The reason only has to contain the system's words, since it may say more around
            // them.
            EXPECT_TRUE(e.reason().contains(PlatformError::systemReason(EIO)))
                << e.message().toStdString();
        }
        EXPECT_EQ(readBytes(path), oldBytes);
        // The whole listing is compared, so a temporary file under any name would show up here.
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"tilt.bmp"});
    }
}

// What the replace would refuse only at the end is refused before anything
// is written, as the system tells it through the table: a target marked
// read-only, a name that leaves no room on the volume for its temporary
// name's. A volume that does not tell its longest name refuses nothing.
// (Owners, the sticky rule and inode flags are POSIX's refusals.)
BOOL WINAPI markedReadOnly(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    const BOOL got = WinCalls::system.getFileInformationByHandle(file, info);
    // Handles to folders keep their true attributes, so that the read-only mark is seen on the
    // target alone.
    if (got && !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        info->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    return got;
}

// Names of up to a temporary name's length of their own, and one less.
BOOL WINAPI shortNames(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD nameMax, LPDWORD, LPWSTR, DWORD) {
    *nameMax = DWORD(8 + TemporaryNames::addedLength - 1);
    // The limit is one short for tilt.bmp. Its 8 characters and the added length need one more
    // than is allowed, so only 7 are left for a name of its own, which is the number in the
    // expected reason. Success is returned so that the limit is believed.
    return TRUE;
}

BOOL WINAPI noVolumeInformation(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// The save is made step by step here, not through AtomicFile::save, so that the test can tell
// whether a refusal came before or after the write had returned.
TEST(AtomicFile, RefusalsComeBeforeAnythingIsWritten) {
    struct Refusal {
        const char* label;
        // A plain function pointer is enough because the lambdas in the rows capture nothing. Each
        // changes one entry of the table it is handed.
        void (*install)(WinCalls&);
        QString reason;  // empty: the save goes through
    };
    const Refusal refusals[] = {
        {"ReadOnlyTarget", [](WinCalls& c) { c.getFileInformationByHandle = markedReadOnly; },
         QStringLiteral("cannot be replaced: ") + PlatformError::systemReason(EACCES)},
        {"NoRoomForTheTemporaryName",
         [](WinCalls& c) { c.getVolumeInformationByHandle = shortNames; },
         QStringLiteral("File name too long: 8 characters, where 7 can be written")},
        {"NoVolumeInformation",
         [](WinCalls& c) { c.getVolumeInformationByHandle = noVolumeInformation; }, QString()},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.label);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tilt.bmp"));
        fixtures::writeBytes(path, oldBytes);
        WinCalls calls = WinCalls::system;
        r.install(calls);
        // Declared outside the try block so that the handler can read it. It becomes 1 only once
        // write has returned, so a refusal put off until commit would be caught by the check for
        // 0.
        int writes = 0;
        try {
            // The table is installed before the AtomicFile is made, so its constructor already
            // sees the changed entry. Being destroyed in the reverse order, the file is also
            // cleaned up while that table is still in place.
            const WinCalls::Replacement replacement(calls);
            AtomicFile file(path);
            file.write(newBytes);
            ++writes;
            file.commit();
            // A save that goes through is right only for the row with no reason. For the others
            // this comparison fails and shows the refusal that was expected.
            EXPECT_EQ(r.reason, QString()) << "saved";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.file(), path);
            EXPECT_EQ(writes, 0) << e.message().toStdString();
            EXPECT_EQ(e.reason(), r.reason);
        }
        EXPECT_EQ(readBytes(path), r.reason.isEmpty() ? newBytes : oldBytes);
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"tilt.bmp"});
    }
}

// Makes a symbolic link at link to target, a file's; false where the system
// makes none (Wine 8 does not, nor Windows without the privilege or
// developer mode).
bool makeLink(const QString& target, const QString& link) {
    // The pointer leads into the string's own storage, so the string must outlive its use. A
    // temporary passed in lasts until the end of the full expression, which covers the system call
    // it is an argument of.
    const auto wide = [](const QString& s) { return reinterpret_cast<const wchar_t*>(s.utf16()); };
    // A link keeps its target as text, so the separators are turned into the system's own before
    // it is stored.
    const QString native = QDir::toNativeSeparators(target);
    if (!CreateSymbolicLinkW(wide(QDir::toNativeSeparators(link)), wide(native),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return false;
    }
    // Success from the call is not taken as proof. The attributes are read from the link itself,
    // not from what it leads to, and only a reparse point counts as a link made.
    const DWORD attributes = GetFileAttributesW(wide(QDir::toNativeSeparators(link)));
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The chain has two steps, chain.bmp to link.bmp to sheets/tilt.bmp, so following only the first
// link would replace link.bmp and fail the test.
TEST(AtomicFile, ALinkAtTheTargetStaysAndTheFileItLeadsToIsReplaced) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sheets")));
    fixtures::writeBytes(dir.filePath(QStringLiteral("sheets/tilt.bmp")), oldBytes);
    if (!makeLink(QStringLiteral("sheets/tilt.bmp"), dir.filePath("link.bmp")) ||
        !makeLink(QStringLiteral("link.bmp"), dir.filePath("chain.bmp"))) {
        GTEST_SKIP() << "the system makes no symbolic links here (Wine 8 makes none)";
    }
    AtomicFile::save(dir.filePath(QStringLiteral("chain.bmp")), newBytes);

    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("sheets/tilt.bmp"))), newBytes);
    // The link's target is read back as an absolute path although it was made from a relative one,
    // hence the comparison with a full name.
    EXPECT_EQ(QFile::symLinkTarget(dir.filePath("chain.bmp")), dir.filePath("link.bmp"));
    // The folder of the real file is the one listed, so a temporary file left beside it would be
    // seen.
    EXPECT_EQ(folderEntries(dir.filePath(QStringLiteral("sheets"))), QStringList({"tilt.bmp"}));
}

}  // namespace

#else

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/file_calls.h"

namespace {

// Files written without a name until they are whole (O_TMPFILE), or, where
// the file system refuses that, under a temporary name from the start.
enum class Creation { Unnamed, Named };

// Gives the table a save starts from. It is returned by value, so a caller can put a fault on its
// own copy without touching the system table.
FileCalls withCreation(Creation creation) {
    return creation == Creation::Named ? fixtures::withoutUnnamedFiles() : FileCalls::system;
}

struct Fault {
    const char* call;
    // Changes just the entry it is about, so whatever the table already says about creating files
    // stays in force.
    void (*install)(FileCalls&);
    bool replaced;             // the failure comes after the rename: the new file is in place
    bool unnamedOnly = false;  // a file made with its temporary name needs no link
};

using fixtures::failWithEio;

// Tells the file's descriptor from its folder's, since both are synced through the same entry. It
// asks fstat directly, not through the table, and a descriptor that cannot be examined counts as
// no folder.
bool isFolder(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

const std::vector<Fault> faults = {
    {"write",
     [](FileCalls& c) {
         // The return type is spelt out because the entry returns ssize_t. A deduced type would be
         // int, and the lambda would not convert to the entry's function pointer.
         c.write = [](int, const void*, size_t) -> ssize_t { return failWithEio(); };
     },
     false},
    // The file's sync, then the folder's.
    {"fsync",
     [](FileCalls& c) {
         // Only the file's own sync fails here. The folder's is passed on, as it has a row of its
         // own with a different outcome.
         c.fsync = [](int fd) {
             return isFolder(fd) ? FileCalls::system.fsync(fd) : failWithEio();
         };
     },
     false},
    {"flock", [](FileCalls& c) { c.flock = [](int, int) { return failWithEio(); }; }, false},
    // As NFS does: the descriptor is gone, the write it held back failed.
    {"close",
     [](FileCalls& c) {
         c.close = [](int fd) {
             // The descriptor is really closed before the failure is reported, otherwise each such
             // row would leave one open in the test process.
             FileCalls::system.close(fd);
             return failWithEio();
         };
     },
     false},
    {"linkat",
     [](FileCalls& c) {
         c.linkat = [](int, const char*, int, const char*, int) { return failWithEio(); };
     },
     false, true},
    {"renameat",
     [](FileCalls& c) {
         c.renameat = [](int, const char*, int, const char*) { return failWithEio(); };
     },
     false},
    {"fsync of the folder",
     [](FileCalls& c) {
         // The mirror of the earlier fsync row: the file's sync succeeds, so the save gets past
         // the rename before it fails.
         c.fsync = [](int fd) {
             return isFolder(fd) ? failWithEio() : FileCalls::system.fsync(fd);
         };
     },
     true},
};

// Each fault is tried with both ways of creating the file. Seven faults taken twice, less linkat
// for named files, make 13 saves, each in a fresh folder.
TEST(AtomicFile, EachFailingCallLeavesTheOldFileAndNoTemporaryFile) {
    for (const Creation creation : {Creation::Unnamed, Creation::Named}) {
        for (const Fault& fault : faults) {
            if (fault.unnamedOnly && creation == Creation::Named) continue;
            SCOPED_TRACE(std::string(fault.call) +
                         (creation == Creation::Named ? " (named temporary file)" : ""));
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("tilt.bmp"));
            fixtures::writeBytes(path, oldBytes);
            // The creation table comes first and the fault is put on top of it. The other way
            // round, this assignment would wipe out the fault.
            FileCalls calls = withCreation(creation);
            fault.install(calls);
            try {
                // Lives only within the try block, so the fault is lifted before the handler runs
                // and the results are read back.
                const FileCalls::Replacement replacement(calls);
                AtomicFile::save(path, newBytes);
                ADD_FAILURE() << "saved";
            } catch (const PlatformError& e) {
                EXPECT_EQ(e.file(), path);
                EXPECT_TRUE(e.reason().contains(PlatformError::systemReason(EIO)))
                    << e.message().toStdString();
            }
            // A failure after the rename is still reported, but the new bytes are then already
            // under the target's name.
            EXPECT_EQ(readBytes(path), fault.replaced ? newBytes : oldBytes);
            EXPECT_EQ(folderEntries(dir.path()), QStringList{"tilt.bmp"});
        }
    }
}

// What the rename would refuse only at the end (inode flags, the sticky rule,
// a file that may not be written) is refused before anything is written, as
// the system tells it through the table: so these rows need neither root nor
// chattr.
struct Refusal {
    // Also used as the name of the generated test, so it must be unique and made of letters,
    // digits and underscores only.
    const char* label;
    void (*install)(FileCalls&);
    // The words expected right after "cannot be replaced: ".
    const char* reason;  // empty: the save goes through
};
// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

// Some id that differs from the one the tests run under. For root, 0, it gives 1; no account needs
// to exist for it.
uid_t otherUser() { return ::geteuid() + 1; }

// The folder sticky and another user's, as is the target.
void othersFileInAStickyFolder(FileCalls& c) {
    // The sticky rule lets the owner of either the folder or the file replace it, so both must
    // seem to be someone else's. The real call is made first, which leaves the other fields true,
    // and only a successful answer is altered.
    c.fstat = [](int fd, struct stat* st) {
        const int result = FileCalls::system.fstat(fd, st);
        if (result == 0 && S_ISDIR(st->st_mode)) {
            st->st_mode |= S_ISVTX;
            st->st_uid = otherUser();
        }
        return result;
    };
    // The target looked up by name is changed here, and only if it is a regular file. A folder
    // reached this way keeps its real owner and mode.
    c.fstatat = [](int folder, const char* path, struct stat* st, int flags) {
        const int result = FileCalls::system.fstatat(folder, path, st, flags);
        if (result == 0 && S_ISREG(st->st_mode)) st->st_uid = otherUser();
        return result;
    };
}

// Capability sets are 64 bits wide and are passed as two 32-bit halves, so both elements are
// cleared. The process then seems to hold no capability even when the tests run as root.
int withoutCapabilities(__user_cap_header_struct*, __user_cap_data_struct* data) {
    data[0] = {};
    data[1] = {};
    return 0;
}

class AtomicFileRefusal : public ::testing::TestWithParam<Refusal> {};

// One test serves both outcomes. A row with a reason must throw and keep the old bytes, while a
// row with an empty reason must save the new ones. Either way no other file may be left in the
// folder.
TEST_P(AtomicFileRefusal, ComesBeforeAnythingIsWritten) {
    const Refusal& r = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tilt.bmp"));
    fixtures::writeBytes(path, oldBytes);
    FileCalls calls = FileCalls::system;
    r.install(calls);
    try {
        const FileCalls::Replacement replacement(calls);
        AtomicFile::save(path, newBytes);
        EXPECT_STREQ(r.reason, "") << "saved";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.file(), path);
        // Needed besides the next check: with an empty reason, startsWith would accept any refusal
        // that has the common prefix, and a row meant to save would pass up to here.
        EXPECT_NE(std::string(r.reason), "") << e.message().toStdString();
        EXPECT_TRUE(e.reason().startsWith(QStringLiteral("cannot be replaced: ") + r.reason))
            << e.message().toStdString();
    }
    // The first character is zero only for an empty reason, which is the case where the save goes
    // through.
    EXPECT_EQ(readBytes(path), *r.reason ? oldBytes : newBytes);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"tilt.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileRefusal,
    ::testing::Values(Refusal{"ImmutableTarget",
                              [](FileCalls& c) {
                                  // The folder is reported with no flags, so the refusal can come
                                  // only from the target's.
                                  c.inodeFlags = [](int fd, int* flags) {
                                      *flags = isFolder(fd) ? 0 : FS_IMMUTABLE_FL;
                                      return 0;
                                  };
                              },
                              "it is marked immutable"},
                      Refusal{"AppendOnlyFolder",
                              [](FileCalls& c) {
                                  // The reverse of the row above: the target carries no flags, so
                                  // the refusal has to come from the folder's.
                                  c.inodeFlags = [](int fd, int* flags) {
                                      *flags = isFolder(fd) ? FS_APPEND_FL : 0;
                                      return 0;
                                  };
                              },
                              "its folder is marked append-only"},
                      Refusal{"NoInodeFlags",
                              [](FileCalls& c) {
                                  // ENOTTY is how an ioctl answers where the request is not
                                  // supported. Not knowing the flags must not stop a save.
                                  c.inodeFlags = [](int, int*) {
                                      errno = ENOTTY;
                                      return -1;
                                  };
                              },
                              ""},
                      Refusal{"TargetMayNotBeWritten",
                              [](FileCalls& c) {
                                  // The refusal is made up in the table because root would pass
                                  // the kernel's own check, whatever the file's mode.
                                  c.faccessat = [](int, const char*, int, int) {
                                      errno = EACCES;
                                      return -1;
                                  };
                              },
                              "Permission denied"},
                      Refusal{"OthersFileInAStickyFolder",
                              [](FileCalls& c) {
                                  othersFileInAStickyFolder(c);
                                  // Without this, a run as root would hold CAP_FOWNER, and the
                                  // refusal would not come.
                                  c.capget = withoutCapabilities;
                              },
                              "it belongs to another user"},
                      // CAP_FOWNER: the kernel lets this process replace it after all.
                      Refusal{"OthersFileInAStickyFolderWithTheCapability",
                              [](FileCalls& c) {
                                  othersFileInAStickyFolder(c);
                                  c.capget = [](__user_cap_header_struct*,
                                                __user_cap_data_struct* data) {
                                      // Both halves are cleared first, so CAP_FOWNER is the only
                                      // capability left set. It is number 3, so the index is 3 /
                                      // 32 = 0 and the mask 1 << 3 = 8: data[0].effective becomes
                                      // 8.
                                      withoutCapabilities(nullptr, data);
                                      data[CAP_TO_INDEX(CAP_FOWNER)].effective =
                                          CAP_TO_MASK(CAP_FOWNER);
                                      return 0;
                                  };
                              },
                              ""}),
    [](const auto& p) { return std::string(p.param.label); });

// Nothing fails here except the making of unnamed files, and there is no old file at the target,
// so this is a first save that takes the fallback from start to end.
TEST(AtomicFile, ANamedTemporaryFileServesWhereUnnamedOnesAreRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flat.bmp"));
    {
        const FileCalls::Replacement replacement(withCreation(Creation::Named));
        AtomicFile::save(path, newBytes);
    }
    EXPECT_EQ(readBytes(path), newBytes);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"flat.bmp"});
}

TEST(AtomicFile, ALinkAtTheTargetStaysAndTheFileItLeadsToIsReplaced) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sheets")));
    fixtures::writeBytes(dir.filePath(QStringLiteral("sheets/tilt.bmp")), oldBytes);
    // The targets are relative and are resolved from the folder that holds the link, not from the
    // directory the tests run in.
    ASSERT_TRUE(QFile::link(QStringLiteral("sheets/tilt.bmp"), dir.filePath("link.bmp")));
    ASSERT_TRUE(QFile::link(QStringLiteral("link.bmp"), dir.filePath("chain.bmp")));
    // This link leads to a file that does not exist yet. Saving through it has to create
    // sheets/new.bmp and leave the link as it is.
    ASSERT_TRUE(QFile::link(QStringLiteral("sheets/new.bmp"), dir.filePath("dangling.bmp")));

    AtomicFile::save(dir.filePath(QStringLiteral("chain.bmp")), newBytes);
    AtomicFile::save(dir.filePath(QStringLiteral("dangling.bmp")), newBytes);

    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("sheets/tilt.bmp"))), newBytes);
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("sheets/new.bmp"))), newBytes);
    EXPECT_EQ(QFile::symLinkTarget(dir.filePath("chain.bmp")), dir.filePath("link.bmp"));
    EXPECT_EQ(QFile::symLinkTarget(dir.filePath("dangling.bmp")), dir.filePath("sheets/new.bmp"));
    // Exactly the replaced file and the newly created one: neither save left a temporary file in
    // the folder it wrote to.
    EXPECT_EQ(folderEntries(dir.filePath(QStringLiteral("sheets"))),
              QStringList({"new.bmp", "tilt.bmp"}));
}

TEST(AtomicFile, AReplacedFileKeepsItsPermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flat.bmp"));
    fixtures::writeBytes(path, oldBytes);
    // Under the common umask of 022 a new file would get 0644, so finding 0640 afterwards shows
    // that the old file's mode was carried over.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0640), 0);
    AtomicFile::save(path, newBytes);
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // The file type bits are masked off, leaving the nine permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file system that keeps no permissions (FAT, some FUSE ones) refuses the
// mode carried over to the new file: that is no failure, and the bytes are saved.
TEST(AtomicFile, AModeTheFileSystemRefusesIsNoFailure) {
    // Static so that the lambda below can read it without a capture; a lambda that captures would
    // not convert to the table's function pointer.
    static int refusal = 0;
    for (const int error : {EPERM, EOPNOTSUPP}) {
        SCOPED_TRACE(PlatformError::systemReason(error).toStdString());
        refusal = error;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("flat.bmp"));
        fixtures::writeBytes(path, oldBytes);
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0640), 0);
        FileCalls calls = FileCalls::system;
        calls.fchmod = [](int, mode_t) {
            errno = refusal;
            return -1;
        };
        {
            const FileCalls::Replacement replacement(calls);
            // Only the bytes and the folder are checked after this. The permissions are not, since
            // the table refuses to set them.
            EXPECT_NO_THROW(AtomicFile::save(path, newBytes));
        }
        EXPECT_EQ(readBytes(path), newBytes);
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"flat.bmp"});
    }
}

}  // namespace

#endif
