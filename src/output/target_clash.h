// SPDX-License-Identifier: MIT
#pragma once

#include "platform/pair_commit.h"
#include "platform/platform_error.h"

// Two targets of one commit that are one entry of their folder, however
// differently they are spelled: on a file system that ignores letter case
// (FAT and NTFS sticks, SMB shares, folders marked casefold) a.bmp and A.BMP
// are one file, and writing the pair would leave only the second sheet.
class TargetClash : public PlatformError {
public:
    using PlatformError::PlatformError;

    // Throws TargetClash, naming the second, when the second target is the
    // first's entry (EntryIdentity's rule). Where neither exists, no look at
    // the names can tell: the first new file is put under its name for a
    // moment, the second name is looked up (a clash finds the new file
    // itself), and the new file goes back to its temporary name, so that the
    // folder is as it was. Meant as a PairCommit's check of its pair. Throws
    // PlatformError when a look or a rename fails.
    static void throwIfOneEntry(PairCommit::Pair& pair);
};
