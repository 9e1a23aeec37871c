// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <sys/types.h>

namespace fixtures {

// Why a test that acts as another user (uid, with gid and the one group
// group, as the tests switch to it) cannot reach folder, or an empty string
// when it can: every folder above it must let that user pass through. Tests
// open folder itself to the user; the folders above are the machine's (a
// TMPDIR made by mktemp -d is 0700).
QString whyUnreachable(const QString& folder, uid_t uid, gid_t gid, gid_t group);

}  // namespace fixtures
