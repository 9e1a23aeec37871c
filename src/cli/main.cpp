// SPDX-License-Identifier: MIT
#include "cli/assemble_command.h"

// Passes the command line to AssembleCommand and returns its exit status.
int main(int argc, char** argv) { return AssembleCommand::runProgram(argc, argv); }
