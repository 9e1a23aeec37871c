// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <sys/stat.h>

class AtomicFile;
class FileList;

// What a pair of outputs named by the user must be before anything is drawn
// for it: two files, neither of them one of the frames it is drawn from. The
// window's Save asks the user for each file and applies neither rule.
class OutputRules {
public:
    // Whether two paths name one file (DirectoryEntry::sameAs): the pair
    // would be written over itself. Throws PlatformError when their folder
    // must be read to tell and cannot be.
    static bool sameFile(const QString& a, const QString& b);

    // Whether two files opened to be saved replace one entry: the same name
    // in the same folder, as their renames reach it, or one existing file.
    static bool sameFile(const AtomicFile& a, const AtomicFile& b);

    // The rules for outputs drawn from list, which has its pattern set and
    // holds its folder open (FileList::openFolder): the rules judge that
    // folder, the one the frames are read from. Throws PlatformError when the
    // folder cannot be looked at.
    explicit OutputRules(const FileList& list);

    // Whether writing output would replace one of the list's entries: the
    // same entry, however it is spelled (DirectoryEntry::sameAs: letter case
    // counts where the file system tells it apart), or the file an entry's
    // symbolic link leads to. Throws PlatformError when the folder cannot be
    // read.
    bool isFrame(const QString& output) const;
    // The same for a file opened to be saved, judged on the entry its rename
    // replaces: its folder's identity and its name there, not its path, which
    // may lead elsewhere by now.
    bool isFrame(const AtomicFile& output) const;
    // Whether output lies in the list's folder under a name the pattern
    // picks, so that the folder's next listing holds it as an entry.
    bool isListedNext(const QString& output) const;

private:
    // Whether an entry of the list is a symbolic link that leads to the file st describes.
    bool isLinkedFrame(const struct stat& file) const;

    const FileList& list_;
    struct stat folder_{};
};
