// SPDX-License-Identifier: MIT
// Failures of the system rather than of the input or an output end every mode
// with status 4 and say what failed: here memory running out while a folder
// is read, as the system's allocator reports it.

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/posix/file_calls.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

struct Row {
    const char* name;
    QStringList args;  // FOLDER, ROOT and OUTDIR as below
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

FileCalls memoryRunsOutWhileReading() {
    FileCalls calls = FileCalls::system;
    calls.readdir = [](DIR*) -> dirent* { throw std::bad_alloc(); };
    return calls;
}

class MemoryRunsOut : public testing::TestWithParam<Row> {};

TEST_P(MemoryRunsOut, IsReportedAsItselfWithStatus4) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("ships/viper"));
    fixtures::writeFrameSet(folder);
    QStringList args;
    for (const QString& a : GetParam().args) {
        args.push_back(a == QLatin1String("FOLDER")          ? folder
                       : a == QLatin1String("ROOT")          ? dir.filePath(QStringLiteral("ships"))
                       : a == QLatin1String("OUTDIR")        ? dir.filePath(QStringLiteral("out"))
                       : a.startsWith(QLatin1String("OUT/")) ? dir.filePath(a.mid(4))
                                                             : a);
    }
    runs::Run r;
    {
        const FileCalls::Replacement faults(memoryRunsOutWhileReading());
        r = runs::runCommand(args);
    }
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "tessarine-assemble: out of memory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("out"))).exists());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

const Row rows[] = {
    {"Assemble", {"FOLDER", "OUT/flat.bmp", "OUT/tilt.bmp"}},
    {"Check", {"--check", "FOLDER"}},
    {"List", {"--list", "FOLDER"}},
    {"Batch", {"--batch", "ROOT", "OUTDIR"}},
};

INSTANTIATE_TEST_SUITE_P(Modes, MemoryRunsOut, testing::ValuesIn(rows),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
