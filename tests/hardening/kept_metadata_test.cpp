// SPDX-License-Identifier: MIT
// What a sheet saved over an earlier one keeps of it, through each front-end:
// its mode, its access ACL, its user attributes and, where the writer may give
// them (root), its owner and group; and what a new sheet gets: the mode that
// the umask or the folder's default ACL gives. Where the file system holds no
// ACLs or attributes, those rows skip.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hardening_support.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "window_rig.h"

namespace {

using hardening::FrontEnd;

constexpr uid_t otherUser = 60001;
constexpr gid_t otherGroup = 60002;
const QByteArray oldSheet("the sheet saved before");
const char* const aclName = "system.posix_acl_access";
const char* const defaultAclName = "system.posix_acl_default";

// A POSIX ACL as the kernel stores it in its attribute: a version, then
// (tag, permissions, id) entries in tag order.
QByteArray acl(const std::vector<std::array<std::uint32_t, 3>>& entries) {
    QByteArray bytes;
    const auto put = [&bytes](const void* data, size_t size) {
        bytes.append(static_cast<const char*>(data), qsizetype(size));
    };
    const std::uint32_t version = 2;
    put(&version, 4);
    for (const auto& [tag, perm, id] : entries) {
        const std::uint16_t t = std::uint16_t(tag);
        const std::uint16_t p = std::uint16_t(perm);
        put(&t, 2);
        put(&p, 2);
        put(&id, 4);
    }
    return bytes;
}

constexpr std::uint32_t userObj = 0x01, user = 0x02, groupObj = 0x04, mask = 0x10, other = 0x20;
constexpr std::uint32_t undefinedId = std::uint32_t(-1);

// user::rw-, user:60001:rw-, group::r--, mask::rw-, other::---: the mode's
// group bits show the mask (rw-), not the owning group's r--.
const QByteArray sharedAcl = acl({{userObj, 6, undefinedId},
                                  {user, 6, otherUser},
                                  {groupObj, 4, undefinedId},
                                  {mask, 6, undefinedId},
                                  {other, 0, undefinedId}});

QByteArray attribute(const QString& path, const char* name) {
    const QByteArray p = QFile::encodeName(path);
    char value[4096];
    const ssize_t n = lgetxattr(p.constData(), name, value, sizeof value);
    return n < 0 ? QByteArray() : QByteArray(value, qsizetype(n));
}

// Sets an extended attribute; on a failure, says which and why, so that a
// test skipped for it names the cause.
QString setAttribute(const QString& path, const char* name, const QByteArray& value) {
    if (lsetxattr(QFile::encodeName(path).constData(), name, value.constData(),
                  size_t(value.size()), 0) == 0) {
        return {};
    }
    return QStringLiteral("cannot set %1 on a file in TMPDIR: %2")
        .arg(QLatin1String(name), QString::fromLocal8Bit(std::strerror(errno)));
}

struct stat statOf(const QString& path) {
    struct stat st{};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

class KeptMetadata : public testing::TestWithParam<FrontEnd> {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        frames = root.filePath(QStringLiteral("frames"));
        fixtures::writeFrameSet(frames);
        out = root.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
        // The batch names its sheets after the set.
        flat = out + QStringLiteral("/frames-flat.bmp");
        tilt = out + QStringLiteral("/frames-tilt.bmp");
    }

    // Saves the pair through the front-end under test.
    void save() {
        if (GetParam() == FrontEnd::Window) {
            hardening::WindowRig rig;
            rig.controls().openFolder(frames);
            rig.click(rig.controls().cmdDraw);
            ASSERT_EQ(rig.controls().statusText(), "Draw Success!");
            rig.save({flat, tilt});
            ASSERT_EQ(rig.messages(), QStringList{}) << "the save failed";
            return;
        }
        const QStringList args = GetParam() == FrontEnd::Batch
                                     ? QStringList{QStringLiteral("--batch"), root.path(), out}
                                     : QStringList{frames, flat, tilt};
        const runs::Run run = runs::runProgram(args);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }

    QTemporaryDir root;
    QString frames;
    QString out;
    QString flat;
    QString tilt;
};

TEST_P(KeptMetadata, AReplacedSheetKeepsWhatTheOldOneCarried) {
    fixtures::writeBytes(flat, oldSheet);
    fixtures::writeBytes(tilt, oldSheet);
    for (const QString& path : {flat, tilt}) {
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0640), 0);
    }
    for (const QString& failed : {setAttribute(tilt, aclName, sharedAcl),
                                  setAttribute(tilt, "user.render", QByteArrayLiteral("take 7"))}) {
        if (!failed.isEmpty()) GTEST_SKIP() << failed.toStdString();
    }
    const bool asRoot = chown(QFile::encodeName(flat).constData(), otherUser, otherGroup) == 0;
    const struct stat flatBefore = statOf(flat);
    const struct stat tiltBefore = statOf(tilt);

    save();

    const struct stat flatAfter = statOf(flat);
    const struct stat tiltAfter = statOf(tilt);
    EXPECT_NE(fixtures::readBytes(flat), oldSheet);
    EXPECT_NE(tiltAfter.st_ino, tiltBefore.st_ino) << "not replaced";
    EXPECT_EQ(flatAfter.st_mode & 07777, 0640u);
    // The group bits stay the mask's, and the owning group keeps its r--.
    EXPECT_EQ(tiltAfter.st_mode & 07777, tiltBefore.st_mode & 07777);
    EXPECT_EQ(attribute(tilt, aclName), sharedAcl);
    EXPECT_EQ(attribute(tilt, "user.render"), "take 7");
    if (asRoot) {
        EXPECT_EQ(flatAfter.st_uid, flatBefore.st_uid);
        EXPECT_EQ(flatAfter.st_gid, flatBefore.st_gid);
    }
}

TEST_P(KeptMetadata, ANewSheetGetsWhatTheFolderGives) {
    // A team folder: everyone in it may read what is saved there.
    const QByteArray defaults = acl({{userObj, 6, undefinedId},
                                     {user, 6, otherUser},
                                     {groupObj, 6, undefinedId},
                                     {mask, 6, undefinedId},
                                     {other, 4, undefinedId}});
    if (const QString failed = setAttribute(out, defaultAclName, defaults); !failed.isEmpty()) {
        GTEST_SKIP() << failed.toStdString();
    }
    save();
    for (const QString& path : {flat, tilt}) {
        EXPECT_EQ(statOf(path).st_mode & 0777, 0664u) << path.toStdString();
        EXPECT_EQ(attribute(path, aclName), defaults) << path.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, KeptMetadata,
                         testing::Values(FrontEnd::CommandLine, FrontEnd::Batch, FrontEnd::Window),
                         [](const auto& p) {
                             return p.param == FrontEnd::CommandLine ? std::string("CommandLine")
                                    : p.param == FrontEnd::Batch     ? std::string("Batch")
                                                                     : std::string("Window");
                         });

}  // namespace
