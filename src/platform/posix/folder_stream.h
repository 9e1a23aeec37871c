// SPDX-License-Identifier: MIT
#pragma once

#include <dirent.h>

#include "platform/held_folder.h"

// A held folder, as POSIX holds one: its descriptor inside a listing.
struct HeldFolder::Stream {
    DIR* dir;
};
