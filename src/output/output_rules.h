// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "platform/entry_status.h"

class AtomicFile;
class DirectoryEntry;
class EntryIdentity;
class FileList;

// What a pair of outputs named by the user must be before anything is drawn
// for it: two files, neither of them one of the frames it is drawn from. The
// window's Save asks the user for each file and applies neither rule. Whether
// two names are one entry is EntryIdentity's rule throughout.
class OutputRules {
public:
    // Whether two paths name one file (DirectoryEntry::sameAs): the pair
    // would be written over itself. Throws PlatformError when their folder
    // must be read to tell and cannot be.
    static bool sameFile(const QString& a, const QString& b);

    // Whether two files opened to be saved replace one entry: the entries
    // their renames reach, as they are now.
    static bool sameFile(const AtomicFile& a, const AtomicFile& b);

    // The rules for outputs drawn from list, which has its pattern set and
    // holds its folder open (FileList::openFolder): the rules judge that
    // folder, the one the frames are read from, by what its one listing
    // learnt. Throws PlatformError when the folder cannot be looked at.
    explicit OutputRules(const FileList& list);

    // Whether writing output would replace one of the list's entries: the
    // same entry, however it is spelled (letter case counts where the file
    // system tells it apart), or the file an entry's symbolic link led to
    // when the folder was listed. Throws PlatformError when the folder must
    // be read to tell and cannot be.
    bool isFrame(const QString& output) const;
    // The same for a file opened to be saved, judged on the entry its rename
    // replaces: its folder's identity and its name there, not its path, which
    // may lead elsewhere by now; the links are followed afresh.
    bool isFrame(const AtomicFile& output) const;
    // Whether output lies in the list's folder under a name the pattern
    // picks, so that the folder's next listing holds it as an entry.
    bool isListedNext(const QString& output) const;

private:
    // Whether target is one of the list's entries, however it is spelled.
    bool reachesAnEntry(const EntryIdentity& target) const;
    // Whether target, in the list's folder, is the entry named entry.
    bool isEntry(const QString& entry, const EntryIdentity& target) const;
    // Whether target is the file that the list's link entry leads to, which
    // is file.
    bool isLinkedFile(const QString& link, const EntryStatus& file,
                      const EntryIdentity& target) const;

    const FileList& list_;
    EntryStatus folder_;
};
