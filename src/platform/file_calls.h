// SPDX-License-Identifier: MIT
#pragma once

// TEMPORARY, until the rewrite of src/output lands; the lead removes this file
// at the merge. src/output's pair commit and clash check include the table of
// system calls by its old path; it lives in the POSIX implementation now.
#include "platform/posix/file_calls.h"
