// SPDX-License-Identifier: MIT
// tessarine-sample-ship [options] FOLDER: writes the sample frame set into FOLDER.
#include "sample/sample_ship_command.h"

int main(int argc, char** argv) { return SampleShipCommand::runProgram(argc, argv); }
