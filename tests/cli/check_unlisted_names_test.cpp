// SPDX-License-Identifier: MIT
// --check names the frame files left out for names that are not valid UTF-8
// in the list's order, whatever order the folder gives them in.
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

namespace {

TEST(CheckUnlistedNames, AreNamedInOrder) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString set = temp.filePath(QStringLiteral("set"));
    const QStringList frames = fixtures::writeFrameSet(set, 451 - 6);
    const QByteArray folder = QFile::encodeName(set) + '/';
    QList<QByteArray> odd;
    // Made in an order of their own: most file systems list in creation or hash order.
    for (const char letter : {'d', 'f', 'a', 'c', 'e', 'b'})
        odd.push_back(letter + QByteArray("\xff.bmp"));
    // QTemporaryDir cannot remove names that QString does not hold.
    const auto removeRaw = qScopeGuard([&] {
        for (const QByteArray& name : odd) std::remove((folder + name).constData());
    });
    for (const QByteArray& name : odd) {
        ASSERT_TRUE(QFile::copy(frames.first(), set + QStringLiteral("/made")));
        ASSERT_EQ(std::rename((folder + "made").constData(), (folder + name).constData()), 0);
    }
    const runs::Run r = runs::runCommand({QStringLiteral("--check"), set});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral(
        "left out, as their names are not valid UTF-8: a\\xFF.bmp, b\\xFF.bmp, c\\xFF.bmp, "
        "d\\xFF.bmp, e\\xFF.bmp, f\\xFF.bmp;")))
        << r.out.toStdString();
}

}  // namespace
