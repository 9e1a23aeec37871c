// SPDX-License-Identifier: MIT
#pragma once

#include "platform/platform_error.h"

class AtomicFile;

// Two targets of one commit that are one entry of their folder, however
// differently they are spelled: on a file system that ignores letter case
// (FAT and NTFS sticks, SMB shares, folders marked casefold) a.bmp and A.BMP
// are one file, and writing the pair would leave only the second sheet.
class TargetClash : public PlatformError {
public:
    using PlatformError::PlatformError;

    // Throws TargetClash, naming second, when second's target is first's.
    // Where both exist, one file with no second link is one entry. Where
    // neither does, no look at the names can tell: first's new file is put
    // under its name for a moment, second's name is looked up (a clash finds
    // the new file itself), and the new file goes back to its temporary name,
    // so that the folder is as it was.
    // Runs with the folders locked and the signals held, before the first
    // rename; first is prepared. Throws PlatformError when a look or a rename
    // fails.
    static void refuse(AtomicFile& first, AtomicFile& second);
};
