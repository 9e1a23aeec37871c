// SPDX-License-Identifier: MIT
// What the bound on a frame's size costs. A folder whose 451 run-length frames
// claim 8000x8000 pixels each, about a kilobyte apiece, must fail at its first
// frame for less than assembling the sample set costs. A frame exactly at the
// bound, 4096x4096, must cost no more through PictureLoader::load than decoding
// the file's bytes with a plain QImageReader: the checks before decoding are
// free. Qt's reader streaming from the file is timed beside them; the loader
// reads a frame whole before it decodes it, which for a frame of 48 MiB costs
// tens of milliseconds more, and nothing worth counting at the size of a cell.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/picture_loader.h"
#include "sheet/sheet_layout.h"
#include "support/bmp_bytes.h"

namespace {

constexpr int side = PictureLoader::maxFrameSide;

QString assembleProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tessarine-assemble");
}

QString scratchPath(const char* name) {
    return bench::scratchFolder() + QLatin1Char('/') + QLatin1String(name);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Run-length frames claiming 8000x8000 pixels over no more data than the
// end-of-bitmap mark, under all 451 names.
const QString& hostileFolder() {
    static const QString folder = [] {
        const QString path = scratchPath("hostile");
        if (!QDir().mkpath(path)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            std::exit(1);
        }
        fixtures::BmpBytes bmp;
        bmp.width = 8000;
        bmp.height = 8000;
        bmp.bitCount = 8;
        bmp.compression = 1;
        bmp.palette = QList<QRgb>(256, qRgb(40, 80, 120));
        bmp.pixels = QByteArray("\0\1", 2);
        const QByteArray bytes = bmp.file();
        for (int i = 0; i < frameCount; ++i) {
            writeFile(path + QStringLiteral("/frame%1.bmp").arg(i, 3, 10, QLatin1Char('0')), bytes);
        }
        return path;
    }();
    return folder;
}

void assembleAndExpect(benchmark::State& state, const QString& folder, int expectedExit) {
    const QString flat = scratchPath("flat.bmp");
    const QString tilt = scratchPath("tilt.bmp");
    for (auto _ : state) {
        const bench::ProgramRun run = bench::runProgram(assembleProgram(), {folder, flat, tilt});
        if (run.exitCode != expectedExit) {
            state.SkipWithError("tessarine-assemble gave an unexpected exit status");
            return;
        }
    }
}

void AssembleHostileFolder(benchmark::State& state) {
    assembleAndExpect(state, hostileFolder(), 1);
}

void AssembleSampleSet(benchmark::State& state) {
    assembleAndExpect(state, bench::sampleFolder(), 0);
}

// Colour everywhere, changing every few pixels, so no decoder takes a shortcut.
QImage framePicture() {
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) row[x] = qRgb((x / 4) % 256, (y / 4) % 256, (x + y) % 256);
    }
    return image;
}

struct BoundFrame {
    const char* name;
    const char* format;
    QString path;
    // Run-length data leaves pixels undefined unless the canvas was cleared
    // first, so decoding it correctly includes the clearing.
    bool clearedCanvas = false;
};

// Frames at the bound: a 24-bit BMP as Qt writes it, a PNG (sized from its
// reader's header) and an RLE8 BMP (decoded into a cleared canvas).
const std::vector<BoundFrame>& boundFrames() {
    static const std::vector<BoundFrame> frames = [] {
        const QImage picture = framePicture();
        const QString bmp = scratchPath("bound-24.bmp");
        const QString png = scratchPath("bound.png");
        if (!picture.save(bmp, "BMP") || !picture.save(png, "PNG")) {
            std::fprintf(stderr, "cannot write the frames at the bound\n");
            std::exit(1);
        }
        fixtures::BmpBytes rle;
        rle.width = side;
        rle.height = side;
        rle.bitCount = 8;
        rle.compression = 1;
        for (int i = 0; i < 256; ++i) rle.palette.push_back(qRgb(i, 255 - i, i / 2));
        rle.pixels = fixtures::rleRows(
            side, side, 8, [](int x, int y) { return quint8((x / 16 + y / 16) % 256); });
        const QString rlePath = scratchPath("bound-rle8.bmp");
        writeFile(rlePath, rle.file());
        return std::vector<BoundFrame>{
            {"Bmp24", "bmp", bmp}, {"Png", "png", png}, {"Rle8", "bmp", rlePath, true}};
    }();
    return frames;
}

bool atTheBound(benchmark::State& state, const QImage& image) {
    if (image.width() == side && image.height() == side) return true;
    state.SkipWithError("the frame did not load at its size");
    return false;
}

void ThroughPictureLoader(benchmark::State& state, const BoundFrame& frame) {
    for (auto _ : state) {
        const QImage image = PictureLoader::load(frame.path);
        if (!atTheBound(state, image)) return;
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Qt's reader as a program would use it, reading from the file as it decodes.
void ThroughQImageReader(benchmark::State& state, const BoundFrame& frame) {
    for (auto _ : state) {
        QImageReader reader(frame.path, frame.format);
        const QImage image = reader.read();
        if (!atTheBound(state, image)) return;
        benchmark::DoNotOptimize(image.constBits());
    }
}

// As PictureLoader goes about it, without its checks: the whole file read in
// one go, then decoded from memory (into a cleared canvas for run-length data).
void ThroughQImageReaderFromMemory(benchmark::State& state, const BoundFrame& frame) {
    for (auto _ : state) {
        QFile file(frame.path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the frame");
            return;
        }
        QBuffer buffer;
        buffer.setData(file.readAll());
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, frame.format);
        QImage image;
        if (frame.clearedCanvas) {
            image = QImage(side, side, QImage::Format_Indexed8);
            image.fill(0);
        }
        if (!reader.read(&image)) {
            state.SkipWithError("the frame did not decode");
            return;
        }
        if (!atTheBound(state, image)) return;
        benchmark::DoNotOptimize(image.constBits());
    }
}

const char* const loadName = "LoadAtTheBound";
const char* const readerName = "QImageReaderAtTheBound";
const char* const memoryReaderName = "QImageReaderFromMemoryAtTheBound";

void registerAll() {
    benchmark::RegisterBenchmark("AssembleHostileFolder", AssembleHostileFolder)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("AssembleSampleSet", AssembleSampleSet)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const BoundFrame& frame : boundFrames()) {
        const auto add = [&frame](const char* name,
                                  void (*run)(benchmark::State&, const BoundFrame&)) {
            benchmark::RegisterBenchmark((std::string(name) + frame.name).c_str(), run, frame)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add(loadName, ThroughPictureLoader);
        add(readerName, ThroughQImageReader);
        add(memoryReaderName, ThroughQImageReaderFromMemory);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    registerAll();
    // Failing at the first frame must cost less than assembling 440 good ones.
    std::vector<bench::RatioTarget> targets{{"AssembleHostileFolder", "AssembleSampleSet", 1.0}};
    // A frame at the bound costs no more than Qt's reader on the same bytes, within noise.
    for (const BoundFrame& frame : boundFrames()) {
        targets.push_back(
            {loadName + std::string(frame.name), memoryReaderName + std::string(frame.name), 1.05});
    }
    return bench::runBenchmarks(argc, argv, targets);
}
