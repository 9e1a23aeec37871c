// SPDX-License-Identifier: MIT
#include "platform/interruption.h"

// What every platform's stop shares: the exception the work throws. Catching
// the signals and noting them is the implementation's.

Interruption::Stopped::Stopped(int signal)
    : std::runtime_error("stopped by a signal"), signal_(signal) {}

void Interruption::stopIfCaught() {
    if (const int signal = caught()) throw Stopped(signal);
}
