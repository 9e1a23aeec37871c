// SPDX-License-Identifier: MIT
// What FileMetadata carries over to a replacing file, and which refusals of
// the system it bears, with the calls it makes answered by a fake: the
// owner's and the group's refusals as a user who is not root meets them, file
// systems that hold no modes or attributes, and lists and values that grow
// between their size and their reading.

//
// On Windows, which keeps no owners, modes nor attributes of these kinds,
// what it keeps instead: the attributes a user sets, on real files.

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/entry_status.h"
#include "platform/file_metadata.h"
#include "platform/platform_error.h"
#include "support/qt_printers.h"

#ifdef _WIN32

#include <QTemporaryDir>

#include <windows.h>

#include "platform/atomic_file.h"
#include "support/frame_fixtures.h"

namespace {

// One row of the Windows table. The test compares both fields only through its mask of hidden,
// system and not-indexed, so the archive bit in the Hidden row has no say in the result.
struct AttributeCase {
    const char* name;
    DWORD old;   // the old file's attributes
    DWORD kept;  // those the new file has
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AttributeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.name; }

class FileMetadataAttributes : public ::testing::TestWithParam<AttributeCase> {};

// Sets the attributes on an old file, saves over it and reads them back by path, so what is
// checked is whatever file stands at that path after the save.
TEST_P(FileMetadataAttributes, TheOnesAUserSetsAreKept) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.bmp"));
    const std::wstring wide = path.toStdWString();
    fixtures::writeBytes(path, "old");
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), GetParam().old));
    // Archive is the system's to set on whatever is written.
    const DWORD shown =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    // SetFileAttributesW can succeed on a file system that drops the attribute, so the result is
    // read back before it is relied on. Should the reading itself fail, INVALID_FILE_ATTRIBUTES
    // has all three masked bits set, which matches no row, as each sets just one of them, and the
    // test is skipped too.
    if ((GetFileAttributesW(wide.c_str()) & shown) != (GetParam().old & shown)) {
        GTEST_SKIP() << "the file system keeps no such attribute (Wine keeps only hidden and "
                        "system)";
    }
    AtomicFile::save(path, "new");
    EXPECT_EQ(fixtures::readBytes(path), "new");
    EXPECT_EQ(GetFileAttributesW(wide.c_str()) & shown, GetParam().kept & shown);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileMetadataAttributes,
    ::testing::Values(AttributeCase{"Hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
                      AttributeCase{"System", FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
                      AttributeCase{"NotIndexed", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED}),
    [](const auto& c) { return std::string(c.param.name); });

// A file marked read-only is refused before anything is written, as a file
// its owner made read-only is on POSIX.
TEST(FileMetadataAttributes, ReadOnlyIsRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.bmp"));
    const std::wstring wide = path.toStdWString();
    fixtures::writeBytes(path, "old");
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_THROW(AtomicFile::save(path, "new"), PlatformError);
    // DeleteFileW refuses a read-only file, so the attribute comes off before the temporary folder
    // is cleared away. FILE_ATTRIBUTE_NORMAL is valid only by itself and clears the others.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(fixtures::readBytes(path), "old");
}

}  // namespace

#else

#include "platform/posix/file_calls.h"

namespace {

// The two numbers differ so that an owner and a group given in the wrong order would show. asRoot
// and groupOnly spell them out as text and must change along with them.
constexpr quint32 oldOwner = 60001;
constexpr quint32 oldGroup = 60002;

// The old file's attributes, every kind the unit tells apart.
const QByteArrayList everyKind = {"user.comment",
                                  "security.selinux",
                                  "trusted.origin",
                                  "system.posix_acl_access",
                                  "system.posix_acl_default",
                                  "system.nfs4_acl"};

// The defaults describe an old file with every kind of attribute and a system that refuses
// nothing, so a row names just what differs. The rows use designated initializers, which must
// follow the order of these fields. An error of 0 means the call succeeds; anything else is the
// errno it fails with.
struct MetadataCase {
    const char* name;
    quint32 oldMode = 0644;
    QByteArrayList attributes = everyKind;
    int ownerError = 0;  // fchown(owner, group)
    int groupError = 0;  // fchown(-1, group)
    int modeError = 0;
    int listError = 0;         // llistxattr, each call
    // Two growths are borne and a third is not. From user.comment alone the size is 13 bytes, but
    // the first reading finds 25, and after a new size of 25 the second finds 37. The third
    // attempt fits if the list has stopped growing; otherwise ERANGE is what gets reported.
    int listGrows = 0;         // times the list grows between its size and its reading
    int valueGrows = 0;        // the same for each value
    int setError = 0;          // fsetxattr, each call
    QStringList chowns = {};   // "owner:group" of each fchown, -1 for the one left
    int modeGiven = 0644;      // fchmod's mode
    QByteArrayList kept = {};  // the attributes given to the new file, name=value
    QString thrown = {};       // PlatformError::reason(); empty: none
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

// What the fake answers, and what it was asked.
struct Fake {
    // Borrowed from the test's parameter. The fakes follow it without a check, so it must be set
    // before carryOver is called.
    const MetadataCase* row = nullptr;
    QByteArrayList names = {};
    int listGrowsLeft = 0;
    int valueGrowsLeft = 0;
    // Shared by all values and cleared only with the whole Fake, so growth met in one value would
    // also lengthen the ones read after it. The rows with valueGrows therefore have a single
    // attribute.
    QByteArray valueTail;
    QStringList chowns = {};
    // Stays -1 when fchmod is never called. OwnerFails and GroupFails expect that, which pins down
    // that owner and group are settled before the mode.
    int modeGiven = -1;
    QByteArrayList kept = {};
};
// Global because the fakes are plain functions with no argument through which to hand them their
// state.
Fake fake;

int failWith(int error) {
    errno = error;
    return -1;
}

// An owner of uid_t(-1) is chown's way of leaving the owner alone, and here it tells the
// group-only call from the full one. The call is recorded before it is answered, so refused
// attempts appear in chowns as well.
int fakeFchown(int, uid_t owner, gid_t group) {
    const QString who = owner == uid_t(-1) ? QStringLiteral("-1") : QString::number(owner);
    fake.chowns << who + u':' + QString::number(group);
    const int error = owner == uid_t(-1) ? fake.row->groupError : fake.row->ownerError;
    return error ? failWith(error) : 0;
}

// The mode is noted even when the call then fails, so ModeFails still expects 0644 beside its
// error.
int fakeFchmod(int, mode_t mode) {
    fake.modeGiven = int(mode);
    return fake.row->modeError ? failWith(fake.row->modeError) : 0;
}

// Builds the layout llistxattr uses: each name followed by one NUL, with nothing in between. The
// names "a" and "b" give 4 bytes, and no names give 0.
QByteArray joined(const QByteArrayList& names) {
    QByteArray bytes;
    for (const QByteArray& n : names) bytes += n + '\0';
    return bytes;
}

ssize_t fakeLlistxattr(const char*, char* names, size_t size) {
    if (fake.row->listError) return failWith(fake.row->listError);
    // Grows only on a reading call, after the size was handed out, so a buffer of exactly that
    // size is now too small. The counter drops first, so two growths add user.added1 and then
    // user.added0.
    if (size != 0 && fake.listGrowsLeft > 0) {
        --fake.listGrowsLeft;
        fake.names << "user.added" + QByteArray::number(fake.listGrowsLeft);
    }
    const QByteArray bytes = joined(fake.names);
    if (size == 0) return ssize_t(bytes.size());
    if (size < size_t(bytes.size())) return failWith(ERANGE);
    std::memcpy(names, bytes.constData(), size_t(bytes.size()));
    return ssize_t(bytes.size());
}

// Follows the same protocol as the list: size 0 asks for the length, and too small a buffer gives
// ERANGE. With valueGrows at 2, "value of user.comment" is sized at 21 and read at 22, sized at 22
// and read at 23, then read whole at 23 with "++" at its end.
ssize_t fakeLgetxattr(const char*, const char* name, void* value, size_t size) {
    if (size != 0 && fake.valueGrowsLeft > 0) {
        --fake.valueGrowsLeft;
        fake.valueTail += '+';
    }
    const QByteArray bytes = "value of " + QByteArray(name) + fake.valueTail;
    if (size == 0) return ssize_t(bytes.size());
    if (size < size_t(bytes.size())) return failWith(ERANGE);
    std::memcpy(value, bytes.constData(), size_t(bytes.size()));
    return ssize_t(bytes.size());
}

// A refused attribute is not recorded, so kept holds only what was really given. The value carries
// no terminating NUL, hence the explicit size.
int fakeFsetxattr(int, const char* name, const void* value, size_t size, int) {
    if (fake.row->setError) return failWith(fake.row->setError);
    fake.kept << QByteArray(name) + '=' +
                     QByteArray(static_cast<const char*>(value), qsizetype(size));
    return 0;
}

// Starts from the calls in force and replaces five of them; the others still go where they went
// before.
FileCalls fakeCalls() {
    FileCalls calls = FileCalls::current();
    calls.fchown = fakeFchown;
    calls.fchmod = fakeFchmod;
    calls.llistxattr = fakeLlistxattr;
    calls.lgetxattr = fakeLgetxattr;
    calls.fsetxattr = fakeFsetxattr;
    return calls;
}

// Takes the system's wording from the function the unit's errors are compared against, so the
// expected text does not depend on the platform's messages.
QString reason(const char* what, int error) {
    return QString::fromLatin1(what) + PlatformError::systemReason(error);
}

// The attributes worth keeping of everyKind, as the fake gives them.
const QByteArrayList keptOfEveryKind = {"user.comment=value of user.comment",
                                        "security.selinux=value of security.selinux",
                                        "trusted.origin=value of trusted.origin",
                                        "system.posix_acl_access=value of system.posix_acl_access"};
const QStringList asRoot = {QStringLiteral("60001:60002")};
// The full change is tried first, and after EPERM the group alone.
const QStringList groupOnly = {QStringLiteral("60001:60002"), QStringLiteral("-1:60002")};

class FileMetadataTable : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(FileMetadataTable, KeepsWhatItMayAndFailsOnWhatItMust) {
    const MetadataCase& c = GetParam();
    // The state outlives each test, so it is reset before every row; records of an earlier row
    // would otherwise mix with this one's.
    fake = Fake{};
    fake.row = &c;
    fake.names = c.attributes;
    fake.listGrowsLeft = c.listGrows;
    fake.valueGrowsLeft = c.valueGrows;
    const FileCalls calls = fakeCalls();
    // Puts the fakes in force for the rest of the test. Being declared after calls, it is
    // destroyed before it.
    const FileCalls::Replacement replaced(calls);

    EntryStatus old;
    old.kind = EntryStatus::Kind::Regular;
    old.owner = oldOwner;
    old.group = oldGroup;
    old.mode = c.oldMode;
    QString thrown = {};
    try {
        // The test never opens 3 or 4, and the fakes ignore descriptors and paths. Should
        // carryOver come to need another system call, it must be faked in fakeCalls too, or it
        // would act on whatever those numbers stand for in the process.
        FileMetadata::carryOver(3, "sheet.bmp", old, 4);
    } catch (const PlatformError& e) {
        thrown = e.reason();
    }
    // The records are compared whether or not carryOver threw, so a failing row also shows how far
    // the work got.
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(fake.chowns, c.chowns);
    EXPECT_EQ(fake.modeGiven, c.modeGiven);
    EXPECT_EQ(QString::fromLatin1(fake.kept.join('|')), QString::fromLatin1(c.kept.join('|')));
}

// The same error can be borne or fatal depending on the step. EPERM on the owner leads to a second
// try with the group, while ENOTSUP ends the matter with no second call and EIO throws. EPERM on
// setting drops security.* and trusted.* but throws for user.comment. For the mode, 06755 becomes
// 0755, as only the lower nine bits are carried over.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileMetadataTable,
    ::testing::Values(
        MetadataCase{.name = "RootKeepsOwnerModeAndEveryAttributeWorthKeeping",
                     .chowns = asRoot,
                     .kept = keptOfEveryKind},
        // Set-id and sticky bits are not given to new bytes.
        MetadataCase{.name = "OnlyThePermissionBits",
                     .oldMode = 06755,
                     .attributes = {},
                     .chowns = asRoot,
                     .modeGiven = 0755},
        MetadataCase{.name = "NotRootKeepsTheGroup",
                     .ownerError = EPERM,
                     .chowns = groupOnly,
                     .kept = keptOfEveryKind},
        MetadataCase{.name = "NotRootNorInTheGroup",
                     .ownerError = EPERM,
                     .groupError = EPERM,
                     .chowns = groupOnly,
                     .kept = keptOfEveryKind},
        MetadataCase{.name = "AFileSystemWithoutOwners",
                     .ownerError = ENOTSUP,
                     .chowns = asRoot,
                     .kept = keptOfEveryKind},
        MetadataCase{.name = "OwnerFails",
                     .ownerError = EIO,
                     .chowns = asRoot,
                     .modeGiven = -1,
                     .thrown = reason("cannot keep its owner: ", EIO)},
        MetadataCase{.name = "GroupFails",
                     .ownerError = EPERM,
                     .groupError = EIO,
                     .chowns = groupOnly,
                     .modeGiven = -1,
                     .thrown = reason("cannot keep its group: ", EIO)},
        MetadataCase{.name = "AFileSystemThatRefusesTheMode",
                     .modeError = EPERM,
                     .chowns = asRoot,
                     .kept = keptOfEveryKind},
        MetadataCase{.name = "AFileSystemWithoutModes",
                     .modeError = ENOTSUP,
                     .chowns = asRoot,
                     .kept = keptOfEveryKind},
        MetadataCase{.name = "ModeFails",
                     .modeError = EIO,
                     .chowns = asRoot,
                     .thrown = reason("cannot keep its permissions: ", EIO)},
        MetadataCase{
            .name = "AFileSystemWithoutAttributes", .listError = ENOTSUP, .chowns = asRoot},
        MetadataCase{.name = "ListingFails",
                     .listError = EIO,
                     .chowns = asRoot,
                     .thrown = reason("cannot list its attributes: ", EIO)},
        MetadataCase{.name = "ANewFileWithoutAttributes", .setError = ENOTSUP, .chowns = asRoot},
        // security.* and trusted.* only where this user may set them.
        MetadataCase{.name = "NotRootGoesWithoutSecurityAndTrusted",
                     .attributes = {"security.selinux", "trusted.origin"},
                     .ownerError = EPERM,
                     .setError = EPERM,
                     .chowns = groupOnly},
        MetadataCase{.name = "AUserAttributeRefused",
                     .attributes = {"user.comment"},
                     .setError = EPERM,
                     .chowns = asRoot,
                     .thrown = reason("cannot keep its attribute user.comment: ", EPERM)},
        MetadataCase{
            .name = "TheAccessAclRefused",
            .attributes = {"system.posix_acl_access"},
            .setError = EACCES,
            .chowns = asRoot,
            .thrown = reason("cannot keep its attribute system.posix_acl_access: ", EACCES)},
        MetadataCase{.name = "AttributeFails",
                     .attributes = {"security.selinux"},
                     .setError = EIO,
                     .chowns = asRoot,
                     .thrown = reason("cannot keep its attribute security.selinux: ", EIO)},
        // Another program adds attributes, or lengthens one, while they are read.
        MetadataCase{
            .name = "TheListGrowsTwice",
            .attributes = {"user.comment"},
            .listGrows = 2,
            .chowns = asRoot,
            .kept = {"user.comment=value of user.comment", "user.added1=value of user.added1",
                     "user.added0=value of user.added0"}},
        MetadataCase{.name = "TheListKeepsGrowing",
                     .attributes = {"user.comment"},
                     .listGrows = 3,
                     .chowns = asRoot,
                     .thrown = reason("cannot list its attributes: ", ERANGE)},
        MetadataCase{.name = "AValueGrowsTwice",
                     .attributes = {"user.comment"},
                     .valueGrows = 2,
                     .chowns = asRoot,
                     .kept = {"user.comment=value of user.comment++"}},
        MetadataCase{.name = "AValueKeepsGrowing",
                     .attributes = {"user.comment"},
                     .valueGrows = 3,
                     .chowns = asRoot,
                     .thrown = reason("cannot read its attribute user.comment: ", ERANGE)}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace

#endif
