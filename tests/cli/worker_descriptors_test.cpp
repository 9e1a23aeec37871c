// SPDX-License-Identifier: MIT
// Each of the batch's processes holds only its own socket: under a shell's
// `ulimit -n 20`, sixteen of them at once still assemble every set, as they
// could not if each kept the sockets of those started before it.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

// The lowest limit on descriptors at which exactly free more can be opened.
rlim_t limitLeaving(int free) {
    int fd = 0;
    for (; free > 0; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) --free;
    }
    return rlim_t(fd);
}

TEST(WorkerDescriptors, SixteenJobsUnderALimitOfTwentyAssembleEverySet) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString frames = temp.filePath(QStringLiteral("frames"));
    const QString root = temp.filePath(QStringLiteral("root"));
    const QString out = temp.filePath(QStringLiteral("out"));
    fixtures::writeFrameSet(frames);
    ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(out));
    // Sixty sets, each a link to the one folder of frames.
    constexpr int sets = 60;
    for (int i = 0; i < sets; ++i) {
        ASSERT_TRUE(
            QFile::link(frames, root + QStringLiteral("/s%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    const runs::Run run =
        runs::runInChild(runs::commandLine({QStringLiteral("--batch"), QStringLiteral("--jobs"),
                                            QStringLiteral("16"), root, out}),
                         [] {
                             // As many free as a shell's 0, 1 and 2 leave under a limit of 20.
                             rlimit limit{};
                             ::getrlimit(RLIMIT_NOFILE, &limit);
                             limit.rlim_cur = limitLeaving(17);
                             if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(96);
                         });
    ASSERT_TRUE(WIFEXITED(run.waitStatus)) << run.waitStatus;
    EXPECT_EQ(WEXITSTATUS(run.waitStatus), 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(run.out, QStringLiteral("%1 sets: %1 assembled, 0 failed\n").arg(sets));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2 * sets);
}

}  // namespace
