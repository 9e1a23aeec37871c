// SPDX-License-Identifier: MIT
#pragma once

// Faults while saving, each through tessarine-assemble, its --batch form and the
// window's Save, as they apply: a clear failure naming the file (or the process
// ended by the signal that came), whatever was at the paths byte for byte as
// before, and no temporary file left behind. The command line and the batch
// run as main() runs them, in a forked child, so that faults injected through
// FileCalls reach them and their batch workers. CI runs as root, so every
// fault here holds for root too: none relies on file permissions, and the rows
// about other users' files run their command as another user (they need
// root, and skip without it), as the rows that mount or set inode flags do.
//
// The pieces every table of them shares: the row, the target a row makes,
// the faults several rows inject, and the test that runs a row through each
// front-end it applies to (save_faults.cpp). Each save_*_test.cpp beside this
// holds its part of the table and instantiates the test with it.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

#include "hardening_support.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "support/file_faults.h"
#include "support/program_runs.h"
#include "support/temporary_folder.h"

namespace save_faults {

using fixtures::failWithEio;
using hardening::FrontEnd;

inline const QByteArray oldSheet("the sheet saved before, which must stay as it is");
// The batch names a set's sheets after it: set "ship" is written to
// OUTDIR/ship-flat.bmp and OUTDIR/ship-tilt.bmp.
inline const QString setName = QStringLiteral("ship");
inline const QString tiltName = QStringLiteral("ship-tilt.bmp");

inline QString at(const QString& root, const QString& name) {
    return root + QLatin1Char('/') + name;
}

// The folder whose new files the injected faults hit, and the process group
// a fault may signal; both are set before a run, and the group only in the
// child that runs the command line.
QByteArray& faultFolder();
extern pid_t runnerGroup;

// Whether fd is a file in the fault folder: named there, or unnamed there
// until it is linked (the system shows it as "folder/#inode (deleted)").
bool inFaultFolder(int fd);

// The rename onto the tilt sheet refused once the flat sheet's is done, as a
// rule no check sees beforehand would refuse it; where exchange is false, the
// file system cannot swap two files either.
template <bool exchange>
FileCalls secondRenameRefused();

// An inode flag (FS_APPEND_FL, FS_IMMUTABLE_FL) set on a file or folder for
// as long as it lives; setting it needs root and a file system that keeps it.
class InodeFlag {
public:
    InodeFlag(const QString& path, int flag);
    ~InodeFlag();
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;

    QString error() const { return error_; }

private:
    int fd_;
    int before_ = 0;
    bool set_ = false;
    QString error_;
};

// Another user's account for a run: nobody, in the group users.
constexpr uid_t otherUser = 65534;
constexpr gid_t sharedGroup = 100;

// The exclusive lock on a folder's lock file, held by this process (a rival
// run of the same user) while it lives; the file stays, as the holder's.
class HeldLock {
public:
    explicit HeldLock(const QString& folder);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

// Where a row's save fails, made under root; root/sets/ship holds the frames.
struct Target {
    QString path;
    QByteArray rawPath;  // the path's bytes, where they are no decodable name
    QString flat;        // the command line's FLAT, where good/flat.bmp will not do
    QString message;     // the command line's whole message, where it names no target
    QString frames;      // the command line's FOLDER, where sets/ship will not do
    // The batch's summary where more sets than the failing one run, and the
    // entries their sheets are written to.
    QString summary = QStringLiteral("1 set: 0 assembled, 1 failed\n");
    QList<QByteArray> written;
    std::unique_ptr<hardening::TmpfsMount> mount;
    std::unique_ptr<hardening::BindMount> bind;
    std::unique_ptr<hardening::FatMount> fat;
    std::unique_ptr<HeldLock> lock;
    std::unique_ptr<InodeFlag> flag;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    uid_t runAs = 0;  // another user runs the command line (as nobody, in group users)
    QString notice;   // a line the command line says before its failure
    FileCalls calls = FileCalls::system;
    QString skip;                            // why this machine cannot make the fault
    int heldFd = -1;                         // a file the row keeps open while it runs
    std::unique_ptr<QTemporaryDir> scratch;  // outside root, for what a row records
    ~Target();
};

inline const std::vector<FrontEnd> everyFrontEnd = {FrontEnd::CommandLine, FrontEnd::Batch,
                                                    FrontEnd::Window};
// The batch names its targets itself, and the window asks the user to
// confirm what the command line refuses.
inline const std::vector<FrontEnd> namedTargets = {FrontEnd::CommandLine, FrontEnd::Window};
inline const std::vector<FrontEnd> commandLineOnly = {FrontEnd::CommandLine};

using Snapshot = QMap<QByteArray, QByteArray>;

// The reason an error gives after the target's name: the program's own words,
// or the system's for an errno value. Those are looked up when the test runs,
// in the language it runs in, as the program looks them up.
class Reason {
public:
    Reason(const char* words) : words_(QString::fromUtf8(words)) {}
    Reason(int error) : error_(error) {}
    // The program's words around the system's.
    Reason(const char* before, int error, const char* after)
        : words_(QString::fromUtf8(before)), error_(error), after_(QString::fromUtf8(after)) {}
    QString text() const {
        return error_ != 0 ? words_ + PlatformError::systemReason(error_) + after_ : words_;
    }

private:
    QString words_;
    int error_ = 0;
    QString after_;
};

struct SaveRow {
    const char* name;
    Reason reason;
    std::function<void(const QString& root, Target&)> make;
    std::vector<FrontEnd> frontEnds = everyFrontEnd;
    int status = 3;  // the command line's and the batch's exit status
    int signal = 0;  // the run ends by this signal instead
    // What must hold afterwards, where the row changes root itself; by default
    // every file under root is as it was.
    std::function<void(const QString& root, const Target&, const Snapshot& before)> verify = {};
};

// The entries of a snapshot under folder (a path relative to root).
Snapshot under(const Snapshot& all, const QByteArray& folder);

// An earlier sheet at root's target, and a fault for the files written there.
void oldSheetWithFault(const QString& root, Target& t, const FileCalls& calls);

using Param = hardening::FrontEndCase<SaveRow>;
// A row for each front-end it applies to.
std::vector<Param> params(const std::vector<SaveRow>& rows);

// Runs the row of its parameter through its front-end: FailsClearlyAndLeavesEveryFileAsItWas.
class SaveFaultTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override;
    QString reasonFor() const;
    // The command line or the batch, as main() runs it, under the row's fault.
    runs::Run runCommand(const QList<QByteArray>& args) const;
    // Checks how a command line or batch run ended.
    void expectEnded(const runs::Run& run) const;
    // The last line of a failed run's errors: the row's whole message where it
    // has one, else a line that begins with start and gives the row's reason.
    void expectFailureLine(const runs::Run& run, const QString& start) const;
    // Every file under root as it was, or what the row says must hold.
    void expectAfterwards(const Snapshot& before) const;

    fixtures::TemporaryFolder root;
    QString sets;
    QString frames;
    QString good;
    Target target;
};

}  // namespace save_faults
