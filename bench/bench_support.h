// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace bench {

// The sample frame set (451 frames), written on first use into a temporary
// folder that lives until the program ends.
const QString& sampleFolder();

// A target stated as "numerator at most maxRatio times denominator", both
// benchmark names as registered.
struct RatioTarget {
    std::string numerator;
    std::string denominator;
    double maxRatio;
};

// Runs the registered benchmarks with Google Benchmark's own flags, then prints
// each ratio of median real times with its target. Returns 0 when every ratio
// meets its target, 1 when one does not, 2 on bad flags.
int runBenchmarks(int argc, char** argv, const std::vector<RatioTarget>& targets = {});

}  // namespace bench
