// SPDX-License-Identifier: MIT
// Failures of the system rather than of the input or an output end every mode
// with status 4 and say what failed: here memory running out while a folder
// is read, as the system's allocator reports it, and a sheet that cannot be
// allocated in a process whose address space is bounded, as `ulimit -v` does.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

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

// Bounds the calling process's address space to what it maps now and a
// little more: enough for the listing and the small flat sheet, not for the
// tilt sheet's 2 MiB. Read from the kernel's own count, so it holds whatever
// the test process has mapped before.
void boundAddressSpace() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) ::_exit(97);
    rlim_t kib = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            kib = line.mid(7).trimmed().split(' ').first().toULongLong();
    }
    if (kib == 0) ::_exit(97);
    const rlimit limit{(kib + 1024) * 1024, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(96);
}

class SheetCannotBeAllocated : public testing::TestWithParam<Row> {};

TEST_P(SheetCannotBeAllocated, IsOutOfMemoryWithStatus4) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers reserve address space far beyond any bound set here";
#endif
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
    const runs::Run r = runs::runInChild(runs::commandLine(args), boundAddressSpace);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("out of memory: cannot allocate a 360x1440 sheet\n")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("frame"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("flat.bmp"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out/viper-flat.bmp"))));
}

const Row sheetRows[] = {
    {"Assemble", {"FOLDER", "OUT/flat.bmp", "OUT/tilt.bmp"}},
    {"Batch", {"--batch", "--jobs", "1", "ROOT", "OUTDIR"}},
};

INSTANTIATE_TEST_SUITE_P(Modes, SheetCannotBeAllocated, testing::ValuesIn(sheetRows),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
