// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <sys/stat.h>

class FileList;

// What a pair of outputs named by the user must be before anything is drawn
// for it: two files, neither of them one of the frames it is drawn from. The
// window's Save asks the user for each file and applies neither rule.
class OutputRules {
public:
    // Whether two paths name one file (DirectoryEntry::sameAs): the pair
    // would be written over itself.
    static bool sameFile(const QString& a, const QString& b);

    // The rules for outputs drawn from list, which has its folder and pattern
    // set. Throws PlatformError when the folder cannot be looked at.
    explicit OutputRules(const FileList& list);

    // Whether writing output would replace one of the list's entries: the
    // same entry (letter case ignored only where the file system ignores it
    // too), or the file an entry's symbolic link leads to. Throws
    // PlatformError when the folder cannot be read.
    bool isFrame(const QString& output) const;
    // Whether output lies in the list's folder under a name the pattern
    // picks, so that the folder's next listing holds it as an entry.
    bool isListedNext(const QString& output) const;

private:
    const FileList& list_;
    struct stat folder_{};
};
