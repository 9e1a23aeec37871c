// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace fixtures {

// A real folder made to behave, through the table of calls (FileCalls, or
// WinCalls on Windows, whose own folders ignore letter case: there a folder
// whose names are Kept still ignores it), as another file
// system would, for as long as this lives: one that ignores letter case and
// Unicode form (FAT, exFAT, NTFS sticks, SMB shares, folders marked casefold),
// one that keeps no inode numbers (0, as some FUSE file systems give), or one
// that gives each spelling of a name an inode number of its own (fusefat
// without use_ino, exfat-fuse). So the rules about such file systems run as
// any user, without root or an image to mount.
//
// Only calls through the table, on paths inside the folder, are changed;
// folders keep their inode numbers, and listings give the names as they were
// made (the file systems above keep the letter case a name was made with).
class FakeFileSystem {
public:
    enum class Names {
        Kept,    // told apart byte by byte
        Folded,  // one entry for every spelling that differs in letter case or Unicode form
    };
    enum class Inodes {
        Kept,
        None,         // every file's inode number is 0
        PerSpelling,  // each spelling of a name gives the file another number
    };

    FakeFileSystem(const QString& folder, Names names, Inodes inodes);
    ~FakeFileSystem();
    FakeFileSystem(const FakeFileSystem&) = delete;
    FakeFileSystem& operator=(const FakeFileSystem&) = delete;

    // The table of calls put in place (FileCalls, WinCalls).
    struct Installed;

private:
    std::unique_ptr<Installed> installed_;
};

}  // namespace fixtures
