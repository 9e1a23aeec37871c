// SPDX-License-Identifier: MIT
// Draw of the sample set, beside what it cannot be faster than: reading the
// bytes of the same 440 drawn files and nothing else. Also the cost of turning
// the two sheets into BMP files, and of Draw with --scale: the sample set
// rendered at twice and four times a cell, shrunk back by area averaging.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

#include "bench_support.h"
#include "output/sheet_saver.h"
#include "platform/bmp_writer.h"
#include "platform/file_list.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

namespace {

FileList& sampleList() {
    static FileList list = [] {
        FileList l;
        l.setPattern(QStringLiteral("*.bmp"));
        l.setFolder(bench::sampleFolder());
        return l;
    }();
    return list;
}

QStringList drawnPaths() {
    FileList& list = sampleList();
    QStringList paths;
    for (int i = 0; i < list.count(); ++i) {
        if (PlaceFrame(i)) paths.push_back(list.folder() + QLatin1Char('/') + list.entries()[i]);
    }
    return paths;
}

void Draw440Frames(benchmark::State& state) {
    FileList& list = sampleList();
    WorkSurface work(workSurfaceSize);
    SheetSurface flat(flatSheetSize);
    SheetSurface tilt(tiltSheetSize);
    for (auto _ : state) {
        SheetDraw::draw(list, work, flat, tilt);
        benchmark::DoNotOptimize(tilt.image().constBits());
    }
    state.SetItemsProcessed(state.iterations() * drawnFrameCount);
}

// The sample set at factor times its size, each pixel a block, written once
// into the scratch folder.
FileList& scaledList(int factor) {
    static std::map<int, FileList> lists;
    auto [it, made] = lists.try_emplace(factor);
    if (made) {
        const QString folder = bench::scratchFolder() + QStringLiteral("/sample-x%1").arg(factor);
        QDir().mkpath(folder);
        const QStringList& names = sampleList().entries();
        for (const QString& name : names) {
            const QImage frame(sampleList().folder() + QLatin1Char('/') + name);
            frame.scaled(frame.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .save(folder + QLatin1Char('/') + name, "BMP");
        }
        it->second.setPattern(QStringLiteral("*.bmp"));
        it->second.setFolder(folder);
    }
    return it->second;
}

// Draw as --scale draws, on frames of factor times a cell.
void Draw440FramesScaled(benchmark::State& state) {
    FileList& list = scaledList(int(state.range(0)));
    if (list.count() != frameCount) {
        state.SkipWithError("the scaled sample set is not 451 frames");
        return;
    }
    WorkSurface work(workSurfaceSize, WorkSurface::Fit::Shrink);
    SheetSurface flat(flatSheetSize);
    SheetSurface tilt(tiltSheetSize);
    for (auto _ : state) {
        SheetDraw::draw(list, work, flat, tilt);
        benchmark::DoNotOptimize(tilt.image().constBits());
    }
    state.SetItemsProcessed(state.iterations() * drawnFrameCount);
}

// One open and one read of each drawn file: the floor under any Draw.
void ReadBytes440Frames(benchmark::State& state) {
    const QStringList paths = drawnPaths();
    if (paths.size() != drawnFrameCount) {
        state.SkipWithError("the sample set is not 451 frames");
        return;
    }
    for (auto _ : state) {
        for (const QString& path : paths) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                state.SkipWithError("cannot open a frame");
                return;
            }
            QByteArray bytes = file.readAll();
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * drawnFrameCount);
}

struct DrawnSheets {
    SheetSurface flat{flatSheetSize};
    SheetSurface tilt{tiltSheetSize};
    DrawnSheets() {
        WorkSurface work(workSurfaceSize);
        SheetDraw::draw(sampleList(), work, flat, tilt);
    }
};

const DrawnSheets& drawnSheets() {
    static const DrawnSheets sheets;
    return sheets;
}

void EncodeSheets(benchmark::State& state) {
    const DrawnSheets& sheets = drawnSheets();
    for (auto _ : state) {
        QByteArray flat = BmpWriter::encode(sheets.flat.image());
        QByteArray tilt = BmpWriter::encode(sheets.tilt.image());
        benchmark::DoNotOptimize(flat.data());
        benchmark::DoNotOptimize(tilt.data());
    }
}

// Both sheets written as the command-line tool writes them: encoded, written,
// synced and named beside their targets, renamed into place and the folder
// synced.
void SaveSheets(benchmark::State& state) {
    const DrawnSheets& sheets = drawnSheets();
    QTemporaryDir out;
    const QString flatPath = out.filePath(QStringLiteral("flat.bmp"));
    const QString tiltPath = out.filePath(QStringLiteral("tilt.bmp"));
    for (auto _ : state) {
        SheetSaver::savePair(sheets.flat.image(), flatPath, sheets.tilt.image(), tiltPath);
    }
}

BENCHMARK(Draw440Frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Draw440FramesScaled)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadBytes440Frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncodeSheets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SaveSheets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, {{"Draw440Frames", "ReadBytes440Frames", 2.0}});
}
