// SPDX-License-Identifier: MIT
// Listing folders as the file list does: the sample set of 451 frames, and
// large folders of empty files, all matching the pattern or 70% of them.
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "bench_support.h"
#include "platform/file_list.h"

namespace {

const QString framePattern = QStringLiteral("*.bmp");

// A folder of `total` empty files f00000.bmp, f00001.bmp, ...; every one from
// `matching` on is named .txt instead. Made once per process.
QString bigFolder(int total, int matching) {
    static std::map<std::pair<int, int>, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[{total, matching}];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        for (int i = 0; i < total; ++i) {
            const QString name =
                QStringLiteral("f%1.%2")
                    .arg(i, 5, 10, QLatin1Char('0'))
                    .arg(i < matching ? QLatin1String("bmp") : QLatin1String("txt"));
            QFile file(dir->filePath(name));
            if (!file.open(QIODevice::WriteOnly)) {
                std::fprintf(stderr, "cannot create %s\n", qPrintable(file.fileName()));
                std::exit(1);
            }
        }
    }
    return dir->path();
}

void ListSampleFolder(benchmark::State& state) {
    const QString& folder = bench::sampleFolder();
    FileList list;
    list.setPattern(framePattern);
    for (auto _ : state) {
        list.setFolder(folder);
        if (list.count() != 451) {
            state.SkipWithError("the sample set is not 451 frames");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 451);
}

// Arguments: files in the folder, files that match.
void ReadBigFolder(benchmark::State& state) {
    const int total = int(state.range(0));
    const int matching = int(state.range(1));
    const QString folder = bigFolder(total, matching);
    for (auto _ : state) {
        const QStringList names = FileList::read(folder, framePattern);
        if (names.size() != matching) {
            state.SkipWithError("wrong number of entries");
            return;
        }
        benchmark::DoNotOptimize(names.constData());
    }
    state.SetItemsProcessed(state.iterations() * total);
}

BENCHMARK(ListSampleFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadBigFolder)
    ->ArgNames({"files", "matching"})
    ->Args({100000, 100000})
    ->Args({100000, 70000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv); }
