// SPDX-License-Identifier: MIT
// tessarine-sheet-map FILE: writes the map of the two sheets, as PNG, to FILE.
#include <cstdio>

#include "docs/sheet_map.h"
#include "platform/atomic_file.h"
#include "platform/platform_error.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessarine-sheet-map FILE\n");
        return 2;
    }
    try {
        AtomicFile::save(QString::fromLocal8Bit(argv[1]), SheetMap::png());
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "tessarine-sheet-map: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
