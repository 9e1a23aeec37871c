// SPDX-License-Identifier: MIT
#pragma once

// TEMPORARY, until the rewrite of src/output lands; the lead removes this file
// (and its include in directory_entry.h) at the merge. src/output's files
// still make system calls and took these system headers, and the table of
// calls, from the old face headers.
#include <dirent.h>
#include <sys/stat.h>
