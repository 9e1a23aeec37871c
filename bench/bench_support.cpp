// SPDX-License-Identifier: MIT
#include "bench_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "sample/sample_ship.h"

namespace bench {

const QString& scratchFolder() {
    static const auto dir = [] {
        auto d = std::make_unique<QTemporaryDir>();
        if (!d->isValid()) {
            std::fprintf(stderr, "cannot create a temporary folder\n");
            std::exit(1);
        }
        return d;
    }();
    static const QString path = dir->path();
    return path;
}

const QString& sampleFolder() {
    static const QString path = [] {
        const QString folder = scratchFolder() + QStringLiteral("/sample");
        SampleShip::writeSet(folder);
        return folder;
    }();
    return path;
}

ProgramRun runProgram(const QString& program, const QStringList& args) {
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);

    ProgramRun result;
    QElapsedTimer timer;
    timer.start();
    // fork, not posix_spawn: a child that shares the parent's memory until it
    // execs (as posix_spawn's does) has the parent's resident set counted in its peak.
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull < 0) _exit(127);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            if (dup2(devNull, fd) < 0) _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.peakMiB = double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

namespace {

// The console output as usual, and each benchmark's real times kept, so that
// ratios can be taken once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, as Google Benchmark's own console output has it.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) == 1 ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
#ifdef TESSARINE_BENCHMARK_RUN_SKIPPED
            if (run.skipped) continue;
#else
            if (run.error_occurred) continue;
#endif
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
            } else {
                times_[name].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // The median real time of a benchmark, or a negative value when it did not run.
    double median(const std::string& name) const {
        if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
        const auto t = times_.find(name);
        if (t == times_.end() || t->second.empty()) return -1;
        std::vector<double> v = t->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int runBenchmarks(int argc, char** argv, const std::vector<RatioTarget>& targets) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int status = 0;
    for (const RatioTarget& t : targets) {
        const double num = reporter.median(t.numerator);
        const double den = reporter.median(t.denominator);
        if (num < 0 || den <= 0) continue;  // filtered out
        const double ratio = num / den;
        const bool met = ratio <= t.maxRatio;
        if (!met) status = 1;
        std::printf("%s / %s = %.2f (target: at most %.2f) %s\n", t.numerator.c_str(),
                    t.denominator.c_str(), ratio, t.maxRatio, met ? "met" : "MISSED");
    }
    return status;
}

}  // namespace bench
