// SPDX-License-Identifier: MIT
// Peak memory of tessarine-assemble on frames far larger than a cell: 451
// frames of 2000x2000 pixels (24-bit BMP, 11.4 MiB each) beside the 36x36
// sample set, assembled with --crop: each cell takes its frame's top-left
// 36x36, as the window draws it (without --crop such frames are refused).
// Frames are loaded one at a time, so large frames may cost the memory of one
// frame more (its file's bytes and its decoded picture), never that of many.
//
// Run: build/bin/bench_large_frames [FOLDER_FOR_SCRATCH]
// Exits 1 when the sheets are wrong or the large frames raise the peak by more
// than a quarter frame over one frame's worth.
//
// The 451 large frames are hard links to one file: what is measured is the
// program's own memory, which the page cache does not count in.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>

#include "bench_support.h"
#include "platform/platform_error.h"
#include "sample/sample_ship.h"
#include "sheet/sheet_layout.h"

namespace {

constexpr int largeSize = 2000;

// Colour everywhere, and a top-left corner that tells its every pixel apart.
QImage largeFrame() {
    QImage image(largeSize, largeSize, QImage::Format_RGB888);
    for (int y = 0; y < largeSize; ++y) {
        for (int x = 0; x < largeSize; ++x) {
            image.setPixel(x, y,
                           x < cellSize && y < cellSize ? qRgb(x * 7, y * 7, 255 - x * 3)
                                                        : qRgb((x / 8) % 256, (y / 8) % 256, 128));
        }
    }
    return image;
}

// Every cell of both sheets must hold the frame's top-left 36x36.
bool sheetsHoldTheCorner(const QString& flatPath, const QString& tiltPath, const QImage& frame) {
    const QImage corner =
        frame.copy(0, 0, cellSize, cellSize).convertToFormat(QImage::Format_RGB32);
    const QImage flat = QImage(flatPath).convertToFormat(QImage::Format_RGB32);
    const QImage tilt = QImage(tiltPath).convertToFormat(QImage::Format_RGB32);
    if (flat.size() != flatSheetSize || tilt.size() != tiltSheetSize) return false;
    for (int i = 0; i < frameCount; ++i) {
        const auto place = PlaceFrame(i);
        if (!place) continue;
        const QImage& sheet = place->sheet == Sheet::Flat ? flat : tilt;
        if (sheet.copy(place->x, place->y, cellSize, cellSize) != corner) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString assemble =
        QCoreApplication::applicationDirPath() + QStringLiteral("/tessarine-assemble");
    QTemporaryDir work(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/large-XXXXXX")
                                : QString());
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_large_frames: no scratch folder\n");
        return 1;
    }
    const QString small = work.filePath(QStringLiteral("small"));
    const QString large = work.filePath(QStringLiteral("large"));
    try {
        SampleShip::writeSet(small);
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "bench_large_frames: %s\n", e.what());
        return 1;
    }

    const QImage frame = largeFrame();
    const QString original = work.filePath(QStringLiteral("large-frame.bmp"));
    if (!frame.save(original, "BMP") || !QDir().mkpath(large)) {
        std::fprintf(stderr, "bench_large_frames: cannot write the large frame\n");
        return 1;
    }
    const qint64 fileBytes = QFileInfo(original).size();
    for (int i = 0; i < frameCount; ++i) {
        const QString name = large + QStringLiteral("/frame%1.bmp").arg(i, 3, 10, QLatin1Char('0'));
        if (link(QFile::encodeName(original).constData(), QFile::encodeName(name).constData()) !=
                0 &&
            !QFile::copy(original, name)) {
            std::fprintf(stderr, "bench_large_frames: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }

    const QString flat = work.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = work.filePath(QStringLiteral("tilt.bmp"));
    const QString crop = QStringLiteral("--crop");
    const bench::ProgramRun base = bench::runProgram(assemble, {crop, small, flat, tilt});
    const bench::ProgramRun big = bench::runProgram(assemble, {crop, large, flat, tilt});
    if (base.exitCode != 0 || big.exitCode != 0) {
        std::fprintf(stderr, "bench_large_frames: tessarine-assemble failed\n");
        return 1;
    }
    const bool cornersRight = sheetsHoldTheCorner(flat, tilt, frame);

    // What one frame costs while it is loaded: the file's bytes and the decoded 32-bit picture.
    const double frameMiB =
        (double(fileBytes) + double(largeSize) * largeSize * 4) / (1024.0 * 1024.0);
    const double extra = big.peakMiB - base.peakMiB;
    std::printf("tessarine-assemble, 451 frames of 36x36:     peak RSS %7.1f MiB, %6.2f s\n",
                base.peakMiB, base.seconds);
    std::printf("tessarine-assemble, 451 frames of %dx%d: peak RSS %7.1f MiB, %6.2f s\n", largeSize,
                largeSize, big.peakMiB, big.seconds);
    std::printf(
        "one %dx%d frame loaded (file %.1f MiB + picture %.1f MiB): %.1f MiB; "
        "the large frames add %.1f MiB = %.2f frames\n",
        largeSize, largeSize, double(fileBytes) / (1024.0 * 1024.0),
        double(largeSize) * largeSize * 4 / (1024.0 * 1024.0), frameMiB, extra, extra / frameMiB);
    std::printf("every cell holds its frame's top-left %dx%d: %s\n", cellSize, cellSize,
                cornersRight ? "yes" : "NO");
    const bool withinOneFrame = extra <= 1.25 * frameMiB;
    std::printf("one frame at a time (at most 1.25 frames' worth more): %s\n",
                withinOneFrame ? "yes" : "NO");
    return cornersRight && withinOneFrame ? 0 : 1;
}
