// SPDX-License-Identifier: MIT
// tessarine-assemble --batch over 200 frame sets at 1, 2, 4 and all cores.
// Reports sets per second (sets/s); near-linear scaling up to the core count is
// the aim, so sets/s at N workers should come close to N times that at one.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/batch_assembler.h"
#include "platform/platform_error.h"
#include "sample/sample_ship.h"
#include "sheet/sheet_layout.h"

namespace {

constexpr int setCount = 200;

struct BatchRoot {
    QTemporaryDir temp;
    QString root;
    QString out;
};

// One sample set painted and copied 199 times: 200 folders of 451 frames each,
// all in the page cache, as a batch over a fresh render would find them. Copies,
// not hard links: workers reading the same inodes contend in the kernel where
// distinct files would not, and the figures would show that instead.
BatchRoot makeRoot() {
    BatchRoot r;
    r.root = r.temp.filePath(QStringLiteral("root"));
    r.out = r.temp.filePath(QStringLiteral("out"));
    QDir().mkpath(r.out);
    const QString first = r.root + QStringLiteral("/ship000");
    try {
        SampleShip::writeSet(first);
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "cannot write the sample set: %s\n", qPrintable(e.message()));
        std::exit(1);
    }
    std::vector<QByteArray> frames;
    for (int i = 0; i < frameCount; ++i) {
        QFile f(first + QLatin1Char('/') + SampleShip::fileName(i));
        if (!f.open(QIODevice::ReadOnly)) std::exit(1);
        frames.push_back(f.readAll());
    }
    for (int s = 1; s < setCount; ++s) {
        const QString folder = r.root + QStringLiteral("/ship%1").arg(s, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int i = 0; i < frameCount; ++i) {
            QFile f(folder + QLatin1Char('/') + SampleShip::fileName(i));
            if (!f.open(QIODevice::WriteOnly) ||
                f.write(frames[std::size_t(i)]) != frames[std::size_t(i)].size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
                std::exit(1);
            }
        }
    }
    return r;
}

BatchRoot& batchRoot() {
    static BatchRoot r = makeRoot();
    return r;
}

void BM_Batch(benchmark::State& state) {
    BatchRoot& r = batchRoot();
    BatchAssembler::Options options;
    options.jobs = int(state.range(0));
    for (auto _ : state) {
        QString outText;
        QString errText;
        QTextStream out(&outText);
        QTextStream err(&errText);
        if (BatchAssembler::run(r.root, r.out, options, out, err) != 0) {
            err.flush();
            state.SkipWithError(qPrintable(errText));
            break;
        }
    }
    state.counters["sets/s"] =
        benchmark::Counter(double(state.iterations()) * setCount, benchmark::Counter::kIsRate);
}

void workerCounts(benchmark::internal::Benchmark* b) {
    std::vector<int> counts{1, 2, 4, BatchAssembler::defaultJobs()};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (int n : counts) b->Arg(n);
    b->ArgName("jobs");
}

}  // namespace

BENCHMARK(BM_Batch)->Apply(workerCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
