// SPDX-License-Identifier: MIT
// tessarine-sample-ship [options] FOLDER: writes the sample frame set into FOLDER.
#include "platform/standard_descriptors.h"
#include "sample/sample_ship_command.h"

int main(int argc, char** argv) {
    if (!StandardDescriptors::openMissing()) return StandardDescriptors::exitStatus;
    return SampleShipCommand::runProgram(argc, argv);
}
