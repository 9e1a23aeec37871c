// SPDX-License-Identifier: MIT
// tessarine-sample-ship FOLDER: writes the sample frame set into FOLDER.
#include <cstdio>

#include "platform/platform_error.h"
#include "platform/standard_descriptors.h"
#include "sample/sample_ship.h"

int main(int argc, char** argv) {
    if (!StandardDescriptors::openMissing()) return StandardDescriptors::exitStatus;
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessarine-sample-ship FOLDER\n");
        return 2;
    }
    try {
        SampleShip::writeSet(QString::fromLocal8Bit(argv[1]));
    } catch (const PlatformError& e) {
        std::fprintf(stderr, "tessarine-sample-ship: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
