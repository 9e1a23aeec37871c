// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <ostream>
#include <string>

#include "support/qt_printers.h"

// Helpers for the tests of bad input and faults: taking a folder's exact state
// to compare after a failure, scratch file systems, the rows of the tables
// that run through every front-end. The runs of the command line are
// support/program_runs.h's.
namespace hardening {

// Every entry of a folder, recursively, by its raw name: the kind of entry and,
// for a regular file, its bytes; for a symbolic link, its target. Nothing that
// is not a regular file or a folder is opened.
QMap<QByteArray, QByteArray> snapshot(const QString& folder);

// Renders a snapshot's differences for a failure message; empty when equal.
QString differences(const QMap<QByteArray, QByteArray>& before,
                    const QMap<QByteArray, QByteArray>& after);

// A file system mounted on a folder for as long as it lives. Needs the right
// to mount (root, not in a restricted container): ok() tells.
class Mount {
public:
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool ok() const { return mounted_; }
    QString error() const { return error_; }

protected:
    Mount(const char* source, const QString& folder, const char* type, unsigned long flags,
          const QByteArray& options);

    QByteArray folder_;
    bool mounted_ = false;
    QString error_;
};

// A tmpfs of the given size.
class TmpfsMount : public Mount {
public:
    TmpfsMount(const QString& folder, qint64 bytes);
    bool remountReadOnly();
};

// Another folder's tree, bind-mounted: one folder by two paths.
class BindMount : public Mount {
public:
    BindMount(const QString& from, const QString& onto);
};

// A FAT file system, as on a USB stick, which does not tell letter case
// apart: an image of the given size made by mkfs.vfat in the temporary
// folder and mounted on folder through FUSE (fusefat, without use_ino, which
// Debian 13's fusefat refuses: each spelling of a name then gets an inode
// number of its own, the hardest case for telling names apart), or, where
// fusefat is missing, by the kernel's own driver through a loop device. Needs
// root, mkfs.vfat and one of the two: ok() tells, and error() says why not.
class FatMount {
public:
    FatMount(const QString& folder, qint64 bytes);
    ~FatMount();
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;

    bool ok() const { return mounted_; }
    QString error() const { return error_; }

private:
    QByteArray folder_;
    QTemporaryFile image_;
    bool mounted_ = false;
    QString error_;
};

// Raw bytes of a file name, for names that are not valid UTF-8.
bool createFileRaw(const QByteArray& path, const QByteArray& bytes);

// A row of a table run through one of the front-ends: the command line, its
// --batch form, the window.
enum class FrontEnd { CommandLine, Batch, Window };

template <typename Row>
struct FrontEndCase {
    const Row* row;
    FrontEnd frontEnd;
};

// "rowName_CommandLine", "rowName_Batch" or "rowName_Window": the test's name and how it prints.
template <typename Row>
std::string caseName(const FrontEndCase<Row>& c) {
    const char* suffix = c.frontEnd == FrontEnd::CommandLine ? "_CommandLine"
                         : c.frontEnd == FrontEnd::Batch     ? "_Batch"
                                                             : "_Window";
    return std::string(c.row->name) + suffix;
}

template <typename Row>
void PrintTo(const FrontEndCase<Row>& c, std::ostream* os) {
    *os << caseName(c);
}

}  // namespace hardening
