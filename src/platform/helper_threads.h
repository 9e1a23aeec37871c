// SPDX-License-Identifier: MIT
#pragma once

// Whether a command may share its work with threads of its own that run Qt
// code (QRegularExpression among it). Where not, the calling thread does all
// of it, and the results are the same.
class HelperThreads {
public:
    static bool available();
};
