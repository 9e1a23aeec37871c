// SPDX-License-Identifier: MIT
#pragma once

#include "platform/held_folder.h"

// A held folder, as Windows holds one: a descriptor of the folder's handle,
// opened to list it (the listing goes through the handle itself).
struct HeldFolder::Stream {
    int fd;
};
