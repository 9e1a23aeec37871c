// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

#include "platform/interruption.h"

// Interruption's signals as POSIX masks.
namespace posix {

// The set of Interruption's stopping signals.
sigset_t stoppingSignalSet();

// The mask from before a hold, for ppoll.
inline const sigset_t& maskBefore(const Interruption::Hold& hold) {
    return *static_cast<const sigset_t*>(hold.before());
}

}  // namespace posix
