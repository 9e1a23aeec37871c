// SPDX-License-Identifier: MIT
// The frame path under arbitrary bytes: load them as a frame file, show the
// picture in the work surface, paint its image into a sheet (once whole, once
// clipped at the corner), save the sheet as a BMP file and load that back.
// Loading may refuse the bytes with PlatformError; everything after a
// successful load must hold, or the run aborts.

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/bmp_writer.h"
#include "platform/picture_loader.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sheet/sheet_layout.h"

namespace {

QTemporaryDir* scratch = nullptr;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "frame path broken: %s\n", what);
    std::abort();
}

void checkCell(const QImage& picture, const QImage& cell) {
    if (cell.size() != QSize(cellSize, cellSize)) fail("the work surface's image is not 36x36");
    const int w = std::min(cellSize, picture.width());
    const int h = std::min(cellSize, picture.height());
    for (int y = 0; y < cellSize; ++y) {
        for (int x = 0; x < cellSize; ++x) {
            const QRgb p = cell.pixel(x, y);
            if (qAlpha(p) != 255) fail("a cell pixel is not opaque");
            if ((x >= w || y >= h) && p != qRgb(0, 0, 0))
                fail("a cell pixel beyond the picture is not black");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The image plugins (JPEG, GIF) are found through the application.
    static QCoreApplication app(*argc, *argv);
    scratch = new QTemporaryDir;
    if (!scratch->isValid()) fail("no scratch folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QImage picture;
    try {
        picture = PictureLoader::loadBytes(bytes, QStringLiteral("frame.bmp"));
    } catch (const PlatformError&) {
        return 0;  // refused with a reason: fine
    }
    if (picture.isNull()) fail("a load succeeded with no picture");

    WorkSurface work(workSurfaceSize);
    work.show(picture);
    const QImage cell = work.image();
    checkCell(picture, cell);
    // --scale's surface: a whole multiple is shrunk, anything else shows as above.
    WorkSurface shrinking(workSurfaceSize, WorkSurface::Fit::Shrink);
    shrinking.show(picture);
    if (shrinking.image().size() != workSurfaceSize) fail("a shrunk cell is not a cell");

    SheetSurface sheet(flatSheetSize);
    sheet.paint(cell, cellSize, 0);
    sheet.paint(cell, sheetWidth - cellSize / 2, flatSheetHeight - cellSize / 2);
    if (sheet.image().pixel(cellSize, 0) != cell.pixel(0, 0)) fail("the cell was not painted");

    const QString path = scratch->filePath(QStringLiteral("sheet.bmp"));
    try {
        BmpWriter::save(sheet.image(), path);
        const QImage back = PictureLoader::load(path);
        if (back.size() != sheet.size()) fail("the saved sheet loads at another size");
        if (back.convertToFormat(QImage::Format_RGB32) != sheet.image()) {
            fail("the saved sheet loads with other pixels");
        }
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fail("the sheet could not be saved and loaded back");
    }
    return 0;
}
