// SPDX-License-Identifier: MIT
// Faults while saving, each through tessarine-assemble and through the window's
// Save: a clear failure naming the file, whatever was at the path byte for byte
// as before, and no temporary file left behind. CI runs as root, so every fault
// here holds for root too: none relies on file permissions.

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "hardening_support.h"
#include "support/frame_fixtures.h"
#include "window_rig.h"

namespace {

const QByteArray oldSheet("the sheet saved before, which must stay as it is");

// Where a row's save fails, made under root.
struct Target {
    QString path;
    std::unique_ptr<hardening::TmpfsMount> mount;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    QString skip;  // why this machine cannot make the fault
};

struct SaveRow {
    const char* name;
    QString reason;  // the reason the error gives after the target's name
    std::function<void(const QString& root, Target&)> make;
};

QString at(const QString& root, const QString& name) { return root + QLatin1Char('/') + name; }

// A small tmpfs at root/name holding an earlier sheet at tilt.bmp.
void mountWithOldSheet(const QString& root, Target& t, const QString& name, qint64 bytes) {
    const QString folder = at(root, name);
    QDir().mkpath(folder);
    t.mount = std::make_unique<hardening::TmpfsMount>(folder, bytes);
    if (!t.mount->ok()) {
        t.skip = QStringLiteral("cannot mount a tmpfs here: ") + t.mount->error();
        return;
    }
    t.path = at(folder, QStringLiteral("tilt.bmp"));
    fixtures::writeBytes(t.path, oldSheet);
}

const std::vector<SaveRow>& rows() {
    static const std::vector<SaveRow> table = {
        {"FolderDoesNotExist", "the folder does not exist",
         [](const QString& root, Target& t) { t.path = at(root, "missing/tilt.bmp"); }},
        {"TargetIsAFolder", "is a folder",
         [](const QString& root, Target& t) {
             t.path = at(root, "tilt.bmp");
             QDir().mkpath(at(t.path, "inside"));
         }},
        {"ParentIsARegularFile", "is not a folder",
         [](const QString& root, Target& t) {
             fixtures::writeBytes(at(root, "sheets"), oldSheet);
             t.path = at(root, "sheets/tilt.bmp");
         }},
        {"NameTooLongForTheFileSystem", "File name too long",
         [](const QString& root, Target& t) {
             t.path = at(root, QString(300, QLatin1Char('t')) + QStringLiteral(".bmp"));
         }},
        {"ExistingFileNamedTooLongToReplace", "File name too long: 255 bytes, where 248",
         [](const QString& root, Target& t) {
             // The name fits, but a replacement is first written as the name and 7 characters more.
             t.path = at(root, QString(251, QLatin1Char('t')) + QStringLiteral(".bmp"));
             fixtures::writeBytes(t.path, oldSheet);
         }},
        {"FullDisk", "No space left on device",
         [](const QString& root, Target& t) { mountWithOldSheet(root, t, "full", 64 * 1024); }},
        {"FileSizeLimit", "File too large",
         [](const QString& root, Target& t) {
             // The flat sheet fits under the limit, the tilt sheet does not.
             t.path = at(root, "tilt.bmp");
             fixtures::writeBytes(t.path, oldSheet);
             t.fileSizeLimit = 1024 * 1024;
         }},
        {"ReadOnlyFileSystem", "Read-only file system",
         [](const QString& root, Target& t) {
             mountWithOldSheet(root, t, "read-only", 1024 * 1024);
             if (t.skip.isEmpty() && !t.mount->remountReadOnly()) {
                 t.skip = QStringLiteral("cannot remount read-only: ") + t.mount->error();
             }
         }},
        {"TargetIsADevice", "is not a regular file",
         [](const QString& root, Target& t) {
             // As root an atomic save would replace the device node itself.
             t.path = at(root, "tilt.bmp");
             const QByteArray p = QFile::encodeName(t.path);
             if (mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                 t.skip = QStringLiteral("cannot make a device node: ") +
                          QString::fromLocal8Bit(std::strerror(errno));
             }
         }},
        {"TargetIsAFifo", "is not a regular file",
         [](const QString& root, Target& t) {
             t.path = at(root, "tilt.bmp");
             ASSERT_EQ(mkfifo(QFile::encodeName(t.path).constData(), 0644), 0);
         }},
        {"TargetIsASocket", "is not a regular file",
         [](const QString& root, Target& t) {
             t.path = at(root, "tilt.bmp");
             const QByteArray p = QFile::encodeName(t.path);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(size_t(p.size()), sizeof address.sun_path);
             std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
             ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             close(fd);
         }},
    };
    return table;
}

// A file-size limit for this process while it lives; a write past it fails
// with EFBIG instead of killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (bytes == RLIM_INFINITY) return;
        active_ = true;
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        if (!active_) return;
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, SIG_DFL);
    }

private:
    bool active_ = false;
    rlimit before_{};
};

using hardening::FrontEnd;
using Param = hardening::FrontEndCase<SaveRow>;

std::vector<Param> params() {
    std::vector<Param> all;
    for (const SaveRow& row : rows()) {
        all.push_back({&row, FrontEnd::CommandLine});
        all.push_back({&row, FrontEnd::Window});
    }
    return all;
}

class SaveFaultTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        ASSERT_TRUE(frames.isValid() && root.isValid());
        fixtures::writeFrameSet(frames.path());
        GetParam().row->make(root.path(), target);
        ASSERT_FALSE(HasFatalFailure());
        if (!target.skip.isEmpty()) GTEST_SKIP() << target.skip.toStdString();
        good = at(root.path(), QStringLiteral("good"));
        ASSERT_TRUE(QDir().mkpath(good));
        fixtures::writeBytes(at(good, QStringLiteral("flat.bmp")), oldSheet);
    }

    QString reasonFor() const {
        return QDir::toNativeSeparators(target.path) + QStringLiteral(": ");
    }

    QTemporaryDir frames;
    QTemporaryDir root;
    Target target;
    QString good;
};

TEST_P(SaveFaultTest, FailsClearlyAndLeavesEveryFileAsItWas) {
    const QString flat = at(good, QStringLiteral("flat.bmp"));
    const auto before = hardening::snapshot(root.path());

    if (GetParam().frontEnd == FrontEnd::CommandLine) {
        // The pair is written whole or not at all: the flat sheet, though it
        // could be written, is not put in place either.
        const rlim_t limit = target.fileSizeLimit;
        const hardening::Run run =
            hardening::runAssemble({frames.path(), flat, target.path}, {}, [limit] {
                if (limit == RLIM_INFINITY) return;
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit r{limit, RLIM_INFINITY};
                setrlimit(RLIMIT_FSIZE, &r);
            });
        ASSERT_FALSE(run.timedOut);
        ASSERT_FALSE(run.crashed) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        const QString last = run.err.trimmed().section(QLatin1Char('\n'), -1);
        EXPECT_TRUE(last.startsWith(QStringLiteral("tessarine-assemble: ") + reasonFor()) &&
                    last.contains(GetParam().row->reason))
            << run.err.toStdString();
        EXPECT_EQ(hardening::differences(before, hardening::snapshot(root.path())), "");
        return;
    }

    hardening::WindowRig rig;
    rig.openFolder(frames.path());
    rig.click(rig.cmdDraw());
    ASSERT_EQ(rig.status(), "Draw Success!");
    // The Flat-File is the faulty target, so the Tilt-File dialog is never
    // shown; only where the limit lets the flat sheet through is it the tilt's.
    const bool tiltFails = target.fileSizeLimit != RLIM_INFINITY;
    int dialogs = 0;
    QString err;
    {
        const FileSizeLimit limit(target.fileSizeLimit);
        err = rig.save(tiltFails ? QStringList{flat, target.path} : QStringList{target.path},
                       &dialogs);
    }
    EXPECT_EQ(dialogs, tiltFails ? 2 : 1);
    EXPECT_EQ(rig.messages(), QStringList{"Files not Saved."});
    EXPECT_EQ(rig.status(), "File Save aborted.");
    EXPECT_EQ(rig.statusColour(), hardening::red);
    EXPECT_TRUE(rig.cmdSave()->isEnabled());
    EXPECT_TRUE(err.contains(QStringLiteral("Save failed: ") + reasonFor()) &&
                err.contains(GetParam().row->reason))
        << err.toStdString();

    auto after = hardening::snapshot(root.path());
    if (tiltFails) {
        // A Flat-File written before the failure stays, holding the flat sheet.
        const QByteArray written = after.take("good/flat.bmp");
        EXPECT_TRUE(written.startsWith("file:BM")) << written.left(40).toStdString();
        after.insert("good/flat.bmp", before.value("good/flat.bmp"));
    }
    EXPECT_EQ(hardening::differences(before, after), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFaultTest, ::testing::ValuesIn(params()),
                         [](const auto& p) { return hardening::caseName(p.param); });

}  // namespace
