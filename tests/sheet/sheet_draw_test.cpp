// SPDX-License-Identifier: MIT
#include <QCollator>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/file_list.h"
#include "platform/picture_loader.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sample/sample_ship.h"
#include "sheet/draw_error.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"
#include "support/bmp_bytes.h"
#include "support/expected_sheets.h"
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"

namespace {

const QRgb marker = qRgb(255, 0, 255);
const QRgb black = qRgb(0, 0, 0);

using fixtures::difference;
using fixtures::expectedSheets;
using fixtures::Sheets;

QImage solidCell(QRgb colour) {
    QImage image(36, 36, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage frameCell(int i) { return solidCell(fixtures::frameColor(i).rgb()); }

// A second frame set whose every frame differs in colour from the first one's.
QImage otherFrame(int i) {
    const QColor c = fixtures::frameColor(i);
    return solidCell(qRgb(255 - c.red(), 255 - c.green(), 255 - c.blue()));
}

// Frame names that tie but for case or leading zeros, and names that a collating
// locale orders otherwise (it puts "_" before "-" and "\u00e9" before "f"), each
// at the index the file list must give it; every other frame keeps frameName.
const std::vector<std::pair<int, QString>> awkwardNames = {
    {8, QStringLiteral("frame7.bmp")},  // ties with frame007.bmp, after it
#ifndef _WIN32
    // Windows' file systems hold these two as one file: names apart by letter
    // case alone are POSIX's.
    {30, QStringLiteral("FRAME030.bmp")},  // capitals first
    {31, QStringLiteral("frame030.bmp")},  // ties with FRAME030.bmp
#endif
    {100, QStringLiteral("frame100-b.bmp")},      // code units: "-" before "_"
    {101, QStringLiteral("frame100_b.bmp")},      // a collating locale puts it first
    {210, QStringLiteral("frame210f.bmp")},       // on the flat sheet: "f" before "\u00e9"
    {211, QStringLiteral("frame210\u00e9.bmp")},  // a collating locale puts it first
};

const char* const inLocaleVariable = "TESSARINE_TEST_IN_COLLATING_LOCALE";

// A 32-bit BMP with an alpha mask (BITMAPV4HEADER, BI_BITFIELDS), as renderers write them.
QByteArray bmpWithAlpha(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    fixtures::BmpBytes bmp;
    bmp.width = argb.width();
    bmp.height = -argb.height();  // top-down rows
    bmp.bitCount = 32;
    bmp.compression = 3;
    bmp.infoSize = 108;
    bmp.masks = {0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u};
    bmp.pixels = fixtures::packedRows(argb.width(), argb.height(), 32, true,
                                      [&argb](int x, int y) { return quint32(argb.pixel(x, y)); });
    return bmp.file();
}

class SheetDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        // A marker that no frame uses shows every cell that Draw left alone.
        QImage fill(360, 1440, QImage::Format_RGB32);
        fill.fill(marker);
        flat.paint(fill, 0, 0);
        tilt.paint(fill, 0, 0);
    }

    QString path(int i) const { return folder + QLatin1Char('/') + fixtures::frameName(i); }

    void listFolder() {
        list.setPattern(QStringLiteral("*.bmp"));
        list.setFolder(folder);
    }

    void draw() { SheetDraw::draw(list, work, flat, tilt); }

    // Runs a Draw that must fail and hands back its error.
    DrawError failingDraw() {
        try {
            draw();
        } catch (const DrawError& e) {
            return e;
        }
        ADD_FAILURE() << "Draw succeeded";
        return DrawError(-1, QString(), QString());
    }

    // Writes frame i under its name from awkwardNames or frameName, then draws:
    // the list must hold the names at their indices and each frame land in its cell.
    void drawAwkwardlyNamedSet() {
        QStringList names;
        for (int i = 0; i < frameCount; ++i) names.push_back(fixtures::frameName(i));
        for (const auto& [i, name] : awkwardNames) names[i] = name;
        for (int i = 0; i < frameCount; ++i) {
            fixtures::writeBmp(fixtures::solidFrame(i), folder + QLatin1Char('/') + names[i]);
        }
        listFolder();
        for (const auto& [i, name] : awkwardNames)
            EXPECT_EQ(list.entries().value(i), name) << "entry " << i;
        draw();
        expectSheets(expectedSheets(marker, frameCell));
    }

    void expectSheets(const Sheets& expected) {
        EXPECT_EQ(difference(flat.image(), expected.flat), "") << "flat sheet";
        EXPECT_EQ(difference(tilt.image(), expected.tilt), "") << "tilt sheet";
    }

    QTemporaryDir dir;
    QString folder;
    FileList list;
    WorkSurface work{workSurfaceSize};
    SheetSurface flat{flatSheetSize};
    SheetSurface tilt{tiltSheetSize};
};

TEST_F(SheetDrawTest, DistinctSolidFramesLandInTheirCells) {
    fixtures::writeFrameSet(folder);
    listFolder();
    draw();
    expectSheets(expectedSheets(marker, frameCell));
    EXPECT_EQ(list.selectedIndex(), 450);
    EXPECT_EQ(work.image().pixel(0, 0), fixtures::frameColor(449).rgb());
}

TEST_F(SheetDrawTest, SampleShipLandsPixelExact) {
    SampleShip::writeSet(folder);
    listFolder();
    draw();
    expectSheets(expectedSheets(marker, [](int i) { return SampleShip::frame(i); }));
}

TEST_F(SheetDrawTest, TiedAndAccentedNamesLandInTheCellsOfTheirOrder) { drawAwkwardlyNamedSet(); }

// Qt reads the locale from the environment once, so the case runs again in a
// child process of this program with a collating locale set; Debian's Qt
// collates through ICU, which needs no generated locale for it.
TEST_F(SheetDrawTest, OrderAndSheetsDoNotFollowTheMachinesLocale) {
    if (qEnvironmentVariableIsSet(inLocaleVariable)) {
        const QCollator here;
        const QCollator c{QLocale::c()};
        const QString underscore = QStringLiteral("a_b");
        const QString dash = QStringLiteral("a-b");
        const QString accented = QStringLiteral("\u00e9");
        const QString f = QStringLiteral("f");
        if (here.compare(underscore, dash) >= 0 || here.compare(accented, f) >= 0 ||
            c.compare(underscore, dash) <= 0 || c.compare(accented, f) <= 0) {
            GTEST_SKIP() << QLocale().name().toStdString() << " collates as the C locale does";
        }
        drawAwkwardlyNamedSet();
        return;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString self = QStringLiteral("%1.%2").arg(QLatin1String(info->test_suite_name()),
                                                     QLatin1String(info->name()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QLatin1String(inLocaleVariable), QStringLiteral("1"));
    // The child runs this one case and writes no report of its own.
    for (const char* gtest : {"GTEST_OUTPUT", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}) {
        env.remove(QLatin1String(gtest));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(fixtures::thisProgramPath(), {QStringLiteral("--gtest_filter=") + self});
    // No time limit of its own: a child that hangs is ended by the test's timeout.
    ASSERT_TRUE(child.waitForFinished(-1)) << child.errorString().toStdString();
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (output.contains(QStringLiteral("[  SKIPPED ] ") + self)) {
        GTEST_SKIP() << "de_DE.UTF-8 collates as the C locale does here";
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[       OK ] ") + self)) << output.toStdString();
}

TEST_F(SheetDrawTest, FolderWithTrailingSeparatorStillNamesTheFiles) {
    fixtures::writeFrameSet(folder);
    list.setPattern(QStringLiteral("*.bmp"));
    list.setFolder(folder + QLatin1Char('/'));
    draw();
    expectSheets(expectedSheets(marker, frameCell));
}

TEST_F(SheetDrawTest, FrameRemovedAfterListingStopsThereAndLeavesLaterCells) {
    fixtures::writeFrameSet(folder);
    listFolder();
    ASSERT_TRUE(QFile::remove(path(300)));

    const DrawError e = failingDraw();
    EXPECT_EQ(e.frameIndex(), 300);
    EXPECT_EQ(e.file(), path(300));
    EXPECT_TRUE(e.message().contains(QStringLiteral("frame 300"))) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(fixtures::frameName(300))) << e.message().toStdString();
    // Frames 0 to 299, the whole flat sheet among them, are painted; 300 and later are not.
    expectSheets(expectedSheets(marker, [](int i) { return i < 300 ? frameCell(i) : QImage(); }));
}

TEST_F(SheetDrawTest, FirstFrameNotAPicturePaintsNothing) {
    fixtures::writeFrameSet(folder);
    fixtures::writeBytes(path(0), QByteArray("this is no picture at all", 25));
    listFolder();

    const DrawError e = failingDraw();
    EXPECT_EQ(e.frameIndex(), 0);
    EXPECT_EQ(e.file(), path(0));
    EXPECT_FALSE(e.reason().isEmpty());
    expectSheets(expectedSheets(marker, [](int) { return QImage(); }));
}

TEST_F(SheetDrawTest, ShortListFailsAtTheMissingEntryBeforeOpeningAnyFile) {
    // Were any file opened, its garbage would fail the Draw at frame 0 instead.
    for (int i = 0; i < 450; ++i) fixtures::writeBytes(path(i), QByteArray("garbage"));
    listFolder();
    ASSERT_EQ(list.count(), 450);

    const DrawError e = failingDraw();
    EXPECT_EQ(e.frameIndex(), 450);
    EXPECT_TRUE(e.file().isEmpty()) << e.file().toStdString();
    EXPECT_TRUE(e.reason().contains(QStringLiteral("450"))) << e.reason().toStdString();
    EXPECT_TRUE(work.picture().isNull());
    expectSheets(expectedSheets(marker, [](int) { return QImage(); }));
}

TEST_F(SheetDrawTest, SkippedFramesAndEntriesPastTheSetAreNeverOpened) {
    fixtures::writeFrameSet(folder);
    for (int i : {40, 81, 122, 163, 286, 327, 368, 409}) {
        fixtures::writeBytes(path(i), QByteArray("not a picture"));
    }
    fixtures::writeBytes(folder + QStringLiteral("/zzz.bmp"), QByteArray("past the set"));
    listFolder();
    ASSERT_EQ(list.count(), 452);
    ASSERT_TRUE(QFile::remove(path(204)));
    ASSERT_TRUE(QFile::remove(path(245)));
    ASSERT_TRUE(QFile::remove(path(450)));

    draw();
    expectSheets(expectedSheets(marker, frameCell));
}

TEST_F(SheetDrawTest, FramesOfOtherSizesGiveTheirTopLeftOverBlack) {
    // Every pixel of a frame its own colour, so a shifted or scaled copy shows.
    const auto pattern = [](int w, int h, int blue) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 5 + 10, y * 5 + 10, blue));
        }
        return image;
    };
    const QImage big = pattern(40, 40, 50);
    const QImage small = pattern(20, 20, 100);
    const QImage wide = pattern(50, 20, 150);
    fixtures::writeFrameSet(folder, 451, [&](int i) {
        switch (i) {
            case 0:
                return big;
            case 1:
                return small;
            case 214:
                return wide;  // top-right cell of the flat sheet
            case 449:
                return big;  // bottom-right cell of the tilt sheet
            default:
                return fixtures::solidFrame(i);
        }
    });
    listFolder();
    draw();

    const auto onBlack = [](const QImage& picture) {
        QImage cell = solidCell(black);
        for (int y = 0; y < std::min(36, picture.height()); ++y) {
            for (int x = 0; x < std::min(36, picture.width()); ++x) {
                cell.setPixel(x, y, picture.pixel(x, y));
            }
        }
        return cell;
    };
    expectSheets(expectedSheets(marker, [&](int i) {
        switch (i) {
            case 0:
                return onBlack(big);
            case 1:
                return onBlack(small);
            case 214:
                return onBlack(wide);
            case 449:
                return onBlack(big);
            default:
                return frameCell(i);
        }
    }));
}

TEST_F(SheetDrawTest, FrameWithAlphaIsComposedOverBlack) {
    QImage translucent(36, 36, QImage::Format_ARGB32);
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 36; ++x) {
            const int alpha = x < 12 ? 0 : x < 24 ? 128 : 255;
            translucent.setPixel(x, y, qRgba(200, 100, 40, alpha));
        }
    }
    fixtures::writeFrameSet(folder);
    fixtures::writeBytes(path(7), bmpWithAlpha(translucent));
    ASSERT_TRUE(PictureLoader::load(path(7)).hasAlphaChannel());
    listFolder();
    draw();

    const QImage sheet = tilt.image();
    const int cellX = 7 * 36;
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 36; ++x) {
            const QRgb p = sheet.pixel(cellX + x, y);
            ASSERT_EQ(qAlpha(p), 255);
            if (x < 12) {
                ASSERT_EQ(p, black) << x << "," << y;
            } else if (x < 24) {
                ASSERT_NEAR(qRed(p), 200 * 128 / 255, 1) << x << "," << y;
                ASSERT_NEAR(qGreen(p), 100 * 128 / 255, 1) << x << "," << y;
                ASSERT_NEAR(qBlue(p), 40 * 128 / 255, 1) << x << "," << y;
            } else {
                ASSERT_EQ(p, qRgb(200, 100, 40)) << x << "," << y;
            }
        }
    }
    EXPECT_FALSE(work.image().hasAlphaChannel());
}

TEST_F(SheetDrawTest, SecondDrawRepaintsEveryCell) {
    fixtures::writeFrameSet(folder);
    listFolder();
    draw();
    const QImage firstFlat = flat.image().copy();
    const QImage firstTilt = tilt.image().copy();
    draw();
    EXPECT_EQ(difference(flat.image(), firstFlat), "");
    EXPECT_EQ(difference(tilt.image(), firstTilt), "");

    // New frames under the same names: every cell takes the new frame.
    fixtures::writeFrameSet(folder, 451, otherFrame);
    draw();
    expectSheets(expectedSheets(marker, otherFrame));
}

TEST_F(SheetDrawTest, FailedDrawAfterASuccessfulOneKeepsTheEarlierFramesPastTheFailure) {
    fixtures::writeFrameSet(folder);
    listFolder();
    draw();

    fixtures::writeFrameSet(folder, 451, otherFrame);
    fixtures::writeBytes(path(300), QByteArray("BM but nothing else"));
    const DrawError e = failingDraw();
    EXPECT_EQ(e.frameIndex(), 300);
    expectSheets(
        expectedSheets(marker, [](int i) { return i < 300 ? otherFrame(i) : frameCell(i); }));
}

}  // namespace
