// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>

// Whether flock's error means that the file system offers no such locks, as
// file systems without flock say it in these ways; a save then goes on
// unlocked. The one rule for every flock here (AtomicFile's and PairCommit's).
inline bool lockRefused(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == ENOLCK || error == EINVAL ||
           error == EBADF;
}
