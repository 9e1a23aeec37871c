// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace bench {

// A temporary folder, made on first use, that lives until the program ends.
const QString& scratchFolder();

// The sample frame set (451 frames), written on first use into the scratch folder.
const QString& sampleFolder();

// One run of a program to its end, its standard input, output and error on /dev/null.
struct ProgramRun {
    int exitCode = -1;   // -1 when it could not start or did not exit by itself
    double peakMiB = 0;  // its peak resident set, as the kernel counts it
    double seconds = 0;
};
ProgramRun runProgram(const QString& program, const QStringList& args);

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
