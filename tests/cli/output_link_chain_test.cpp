// SPDX-License-Identifier: MIT
// FLAT given as the first of a chain of links: followed as far as the kernel
// follows a path (40 links), refused as the kernel refuses one link more.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include "platform/platform_error.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

// link0.bmp to link1.bmp and so on, the last of count leading to flat.bmp.
QString chainOf(const QString& folder, int count) {
    for (int i = 0; i < count; ++i) {
        const QByteArray target =
            i + 1 < count ? "link" + QByteArray::number(i + 1) + ".bmp" : QByteArray("flat.bmp");
        const QByteArray link =
            QFile::encodeName(folder) + "/link" + QByteArray::number(i) + ".bmp";
        if (::symlink(target.constData(), link.constData()) != 0) ADD_FAILURE() << link.constData();
    }
    return folder + QStringLiteral("/link0.bmp");
}

TEST(OutputLinkChain, IsFollowedAsFarAsTheKernelFollowsIt) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString set = temp.filePath(QStringLiteral("set"));
    fixtures::writeFrameSet(set);
    for (const int links : {40, 41}) {
        SCOPED_TRACE(links);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        const QString flat = chainOf(out.path(), links);
        const QString tilt = out.filePath(QStringLiteral("tilt.bmp"));
        const runs::Run r = runs::runCommand({set, flat, tilt});
        if (links == 40) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(QFileInfo(out.filePath(QStringLiteral("flat.bmp"))).isFile());
            continue;
        }
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tessarine-assemble: ") + flat));
        EXPECT_TRUE(r.err.endsWith(PlatformError::systemReason(ELOOP) + QLatin1Char('\n')))
            << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out.filePath(QStringLiteral("flat.bmp"))));
        EXPECT_FALSE(QFileInfo::exists(tilt));
    }
}

}  // namespace
