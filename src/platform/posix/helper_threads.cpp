// SPDX-License-Identifier: MIT
#include "platform/helper_threads.h"

// Answers yes without any check: helper threads can be used here.
bool HelperThreads::available() { return true; }
