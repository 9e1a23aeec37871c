// SPDX-License-Identifier: MIT
#include "assemble_cli_fixture.h"

#include <QImage>

#include "support/bmp_bytes.h"

namespace single {

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

const QString usageHint = QStringLiteral("Try 'tessarine-assemble --help' for more information.");

std::unique_ptr<QTemporaryDir> AssembleCliTest::root_;

void AssembleCliScaleTest::SetUpTestSuite() {
    AssembleCliTest::SetUpTestSuite();
    const QString r = root() + QLatin1Char('/');
    // Rendered larger: the sample set at twice its size, each pixel a block of
    // 2x2, which --scale shrinks back to the sample's own pixels.
    const auto twice = [r](int i) {
        return QImage(r + QStringLiteral("ship/") +
                      QStringLiteral("ship%1.bmp").arg(i, 3, 10, QLatin1Char('0')))
            .scaled(2 * cellSize, 2 * cellSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    };
    fixtures::writeFrameSet(r + QStringLiteral("twice"), 451, twice);
    // One frame of another size among frames of one cell; and, for --scale,
    // frames of other sizes among frames of twice a cell.
    fixtures::writeFrameSet(r + QStringLiteral("one-large"), 451, [](int i) {
        return i == 7 ? fixtures::solidFrame(i, 40, 40) : fixtures::solidFrame(i);
    });
    fixtures::writeFrameSet(r + QStringLiteral("twice-mixed"), 451, [twice](int i) {
        if (i == 7) return fixtures::solidFrame(i, 108, 108);
        if (i == 300) return fixtures::solidFrame(i, 72, 36);
        return twice(i);
    });
    // Frames that carry alpha, at twice a cell: each 2x2 block one opaque
    // pixel of (200, 100, 40) and three transparent black, so every cell
    // holds (50, 25, 10) at alpha 64 composed over black.
    fixtures::BmpBytes translucent;
    translucent.width = translucent.height = 2 * cellSize;
    translucent.bitCount = 32;
    translucent.compression = 3;
    translucent.infoSize = 108;
    translucent.masks = {0xff0000, 0xff00, 0xff, 0xff000000};
    translucent.pixels =
        fixtures::packedRows(2 * cellSize, 2 * cellSize, 32, false, [](int x, int y) {
            return x % 2 == 0 && y % 2 == 0 ? quint32(qRgba(200, 100, 40, 255)) : 0u;
        });
    fixtures::writeFrameSet(r + QStringLiteral("translucent"));
    for (int i = 0; i < frameCount; ++i) {
        fixtures::writeBytes(r + QStringLiteral("translucent/") + fixtures::frameName(i),
                             translucent.file());
    }
}

const char* AssembleCliTest::posixOnly([[maybe_unused]] const QStringList& args) {
#ifdef _WIN32
    for (const QString& a : args) {
        if (a.startsWith(QStringLiteral("links")) ||
            a.startsWith(QStringLiteral("full-and-link")) || a == QStringLiteral("alias.bmp") ||
            a.startsWith(QStringLiteral("OUT-"))) {
            return "Wine 8.0 makes no symbolic links";
        }
        if (a == QStringLiteral("odd-names")) {
            return "names that hold a tab or a newline are POSIX's alone";
        }
    }
#endif
    return nullptr;
}

void AssembleCliTest::expectExit(const ExitCase& c) const {
    if (const char* why = posixOnly(c.args)) GTEST_SKIP() << why;
    const Result r = run(c.args, c.stdoutToAFullDisk);
    EXPECT_EQ(r.exitCode, c.exitCode) << "stderr: " << r.err.toStdString();
    const auto expectText = [&](const QString& text, const QStringList& has, const char* what) {
        if (has.isEmpty()) {
            EXPECT_EQ(text, QString()) << what;
        }
        for (QString s : has) {
            s = fixtures::nativePaths(s.replace(QStringLiteral("OUT"), out()));
            EXPECT_TRUE(text.contains(s)) << what << " lacks \"" << s.toStdString() << "\":\n"
                                          << text.toStdString();
        }
    };
    expectText(r.out, c.stdoutHas, "stdout");
    expectText(r.err, c.stderrHas, "stderr");

    // Only a success writes, and then both sheets.
    QStringList written;
    for (const QString& a : c.args) {
        if (c.exitCode == 0 && a.startsWith(QStringLiteral("OUT/"))) written << a.mid(4);
    }
    written.sort();
    EXPECT_EQ(outEntries(), written);
}

}  // namespace single
