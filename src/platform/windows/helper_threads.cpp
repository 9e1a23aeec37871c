// SPDX-License-Identifier: MIT
#include "platform/helper_threads.h"

// MinGW's Qt faults as a plain thread that used QRegularExpression ends, and a
// process whose QThreads have ended does not end under Wine: the one thread
// does the work.
bool HelperThreads::available() { return false; }
