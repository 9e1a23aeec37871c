// tessarine-assemble --batch over 200 frame sets at 1, 2, 4 and all cores.
// Reports sets per second (sets/s); near-linear scaling up to the core count is
// the aim, so sets/s at N workers should come close to N times that at one.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <benchmark/benchmark.h>

#include <unistd.h>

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

// One sample set painted, the other 199 made of hard links to its files (copies
// where links cannot be made): 200 folders of 451 frames each, all in the page
// cache, as a batch over a fresh render would find them.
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
    for (int s = 1; s < setCount; ++s) {
        const QString folder = r.root + QStringLiteral("/ship%1").arg(s, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int i = 0; i < frameCount; ++i) {
            const QString name = SampleShip::fileName(i);
            const QString from = first + QLatin1Char('/') + name;
            const QString to = folder + QLatin1Char('/') + name;
            if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) !=
                    0 &&
                !QFile::copy(from, to)) {
                std::fprintf(stderr, "cannot make %s\n", qPrintable(to));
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
