// SPDX-License-Identifier: MIT
// The single-folder tessarine-assemble: its arguments, options and usage
// errors, help and version, run as the built program.
#include <gtest/gtest.h>

#include <vector>

#include "assemble_cli_fixture.h"

namespace {

using single::AssembleCliTest;
using single::ExitCase;
using single::Result;
using single::usageHint;

// Reads its arguments, or refuses them with a usage error and the pointer to
// --help; nothing is written either way.
const std::vector<ExitCase> cases = {
    {"DashFolderAfterDoubleDash", {"--", "-ship", "OUT/flat.bmp", "OUT/tilt.bmp"}, 0, {}, {}},
    {"OptionAfterDoubleDashIsAName",
     {"--", "--check", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: --check: no such folder"}},
    {"FormatGoesWithBatch",
     {"--format", "png", "good", "OUT/flat.png", "OUT/tilt.png"},
     2,
     {},
     {"tessarine-assemble: --format goes with --batch; FLAT and TILT take the format of their "
      "names\n",
      usageHint}},
    {"ScaleDoesNotGoWithCrop",
     {"--scale", "--crop", "twice", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: --crop and --scale do not go together\n", usageHint}},
    {"MissingFolder",
     {"nowhere", "OUT/flat.bmp", "OUT/tilt.bmp"},
     1,
     {},
     {"tessarine-assemble: nowhere: no such folder\n"}},
    {"NoArguments", {}, 2, {}, {usageHint}},
    {"TwoArguments", {"good", "OUT/flat.bmp"}, 2, {}, {usageHint}},
    {"FourArguments", {"good", "OUT/flat.bmp", "OUT/tilt.bmp", "OUT/more.bmp"}, 2, {}, {usageHint}},
    {"UnknownOption",
     {"--frobnicate", "good", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"frobnicate", usageHint}},
    {"DashFolderWithoutDoubleDash",
     {"-ship", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: unrecognized option '-ship' (a name that begins with a dash goes "
      "after '--')\n",
      usageHint}},
    {"UnrecognizedOptionAsTyped",
     {"--bogus=1", "good", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: unrecognized option '--bogus=1'\n", usageHint}},
    // One letter is a short option's name: "--V" and "--h" are neither version nor help.
    {"OneLetterLongVersion",
     {"--V"},
     2,
     {},
     {"tessarine-assemble: unrecognized option '--V'\n", usageHint}},
    {"OneLetterLongHelp",
     {"--h"},
     2,
     {},
     {"tessarine-assemble: unrecognized option '--h'\n", usageHint}},
    {"CombinedShortOptionAndItsValue",
     {"-j4", "good", "OUT/flat.bmp", "OUT/tilt.bmp"},
     2,
     {},
     {"tessarine-assemble: --jobs goes with --batch\n", usageHint}},
    {"HelpToAFullDisk",
     {"--help"},
     2,
     {},
     {"tessarine-assemble: write error: No space left on device\n"},
     true},
    {"VersionToAFullDisk", {"--version"}, 2, {}, {"write error: No space left on device\n"}, true},
    {"Help", {"--help"}, 0, {"Usage: tessarine-assemble [options] FOLDER FLAT TILT\n"}, {}},
    {"Version", {"--version"}, 0, {"tessarine-assemble " TESSARINE_VERSION "\n"}, {}},
};

class SingleSetArgumentsTest : public AssembleCliTest,
                               public ::testing::WithParamInterface<ExitCase> {};

TEST_P(SingleSetArgumentsTest, ExitsWithItsStatusAndSaysWhy) { expectExit(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, SingleSetArgumentsTest, ::testing::ValuesIn(cases),
                         [](const auto& param) { return std::string(param.param.name); });

// GNU help fits a terminal of 80 columns and says how to name a file that
// begins with a dash.
TEST_F(AssembleCliTest, HelpFitsEightyColumnsAndNamesTheDoubleDash) {
    const Result r = run({QStringLiteral("--help")});
    ASSERT_EQ(r.exitCode, 0);
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
    }
    EXPECT_TRUE(r.out.contains(QStringLiteral("go after '--'"))) << r.out.toStdString();
}

}  // namespace
