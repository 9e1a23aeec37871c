// SPDX-License-Identifier: MIT
// The batch's case messages where OUTDIR may not tell letter case apart (it is
// append-only, so no file may be made there to find out): a set whose sheets
// would replace an earlier set's is named with the set that owns those names,
// beside whatever the folder itself refuses. Marking a folder append-only
// needs root (CAP_LINUX_IMMUTABLE) and a file system that keeps the flag.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

// FS_APPEND_FL on a folder for as long as this lives; error() says why not.
class AppendOnly {
public:
    explicit AppendOnly(const QString& folder)
        : fd_(open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &before_) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        int flags = before_ | FS_APPEND_FL;
        if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        set_ = true;
    }
    ~AppendOnly() {
        if (set_) ioctl(fd_, FS_IOC_SETFLAGS, &before_);
        if (fd_ >= 0) close(fd_);
    }
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;

    std::string error() const { return error_; }

private:
    int fd_;
    int before_ = 0;
    bool set_ = false;
    std::string error_;
};

struct CaseRow {
    const char* name;
    QStringList sets;
    QStringList err;  // the lines, {out} standing for OUTDIR
};

void PrintTo(const CaseRow& row, std::ostream* os) { *os << row.name; }

const QString folderRefuses =
    QStringLiteral(": cannot be replaced: its folder is marked append-only");
const QString mayNotTell = QStringLiteral(": the folder may not tell letter case apart");

const CaseRow rows[] = {
    // The folder's own refusal is not all that set a is told.
    {"TheSecondSetIsNamedAsTheSameFile",
     {"A", "a"},
     {"A: {out}/A-flat.bmp" + folderRefuses,
      "a: {out}/a-flat.bmp: is the same file as A-flat.bmp, set A's" + mayNotTell}},
    // Aa is refused and writes nothing: aA's sheets are AA's names.
    {"TheSetThatOwnsTheNamesIsNamed",
     {"AA", "Aa", "aA"},
     {"AA: {out}/AA-flat.bmp" + folderRefuses,
      "Aa: {out}/Aa-flat.bmp: is the same file as AA-flat.bmp, set AA's" + mayNotTell,
      "aA: {out}/aA-flat.bmp: is the same file as AA-flat.bmp, set AA's" + mayNotTell}},
};

class BatchCaseMessages : public ::testing::TestWithParam<CaseRow> {};

TEST_P(BatchCaseMessages, NameTheSetWhoseSheetsWouldBeReplaced) {
    const CaseRow& row = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.filePath(QStringLiteral("root"));
    const QString out = temp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    for (const QString& set : row.sets) fixtures::writeFrameSet(root + QLatin1Char('/') + set, 451);
    const AppendOnly flag(out);
    if (!flag.error().empty()) GTEST_SKIP() << "cannot mark OUTDIR append-only: " << flag.error();

    const runs::Run r = runs::runCommand(
        {QStringLiteral("--batch"), QStringLiteral("--jobs"), QStringLiteral("1"), root, out});
    EXPECT_EQ(r.exitCode, 3);
    QString expected;
    for (const QString& line : row.err) {
        expected += QStringLiteral("tessarine-assemble: ") + QString(line).replace("{out}", out) +
                    QLatin1Char('\n');
    }
    EXPECT_EQ(r.err, expected);
    EXPECT_TRUE(QDir(out).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(AppendOnlyOutDir, BatchCaseMessages, ::testing::ValuesIn(rows),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
