// SPDX-License-Identifier: MIT
// Shrinking frames rendered at a whole multiple of a cell: AreaAverage itself,
// on blocks whose means are known, and the work surface that uses it.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/area_average.h"
#include "platform/work_surface.h"

namespace {

// A picture of factor x factor blocks side by side, block b's pixels given
// in row order by blocks[b].
QImage ofBlocks(int factor, const std::vector<std::vector<QRgb>>& blocks, QImage::Format format) {
    QImage picture(factor * int(blocks.size()), factor, format);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (int i = 0; i < factor * factor; ++i) {
            picture.setPixel(int(b) * factor + i % factor, i / factor, blocks[b][std::size_t(i)]);
        }
    }
    return picture;
}

struct Mean {
    const char* what;
    int factor;
    std::vector<QRgb> block;
    QRgb mean;
};

TEST(AreaAverage, EachPixelIsItsBlocksMeanPerChannelRoundedHalfUp) {
    const std::vector<Mean> means = {
        {"exact means",
         2,
         {qRgba(10, 0, 255, 255), qRgba(20, 0, 255, 255), qRgba(30, 0, 255, 255),
          qRgba(40, 0, 255, 255)},
         qRgba(25, 0, 255, 255)},
        // 0.5 goes up, 254.75 to 255, 1.25 down to 1.
        {"halves and quarters",
         2,
         {qRgba(0, 255, 1, 0), qRgba(1, 255, 1, 255), qRgba(0, 255, 1, 0), qRgba(1, 254, 2, 255)},
         qRgba(1, 255, 1, 128)},
        // Alpha is averaged as stored, and colour with it, not weighted by it.
        {"transparent colour counts",
         2,
         {qRgba(200, 100, 40, 0), qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0)},
         qRgba(50, 25, 10, 0)},
        // Nine values: 4/9 rounds down, 5/9 up, and no half is exact.
        {"odd blocks",
         3,
         {qRgba(1, 1, 9, 255), qRgba(1, 1, 9, 255), qRgba(1, 1, 9, 255), qRgba(1, 1, 9, 255),
          qRgba(0, 1, 0, 255), qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 255),
          qRgba(0, 0, 0, 255)},
         qRgba(0, 1, 4, 255)},
    };
    for (const Mean& m : means) {
        const QImage picture = ofBlocks(m.factor, {m.block}, QImage::Format_ARGB32);
        const QImage shrunk = AreaAverage::shrunk(picture, m.factor);
        ASSERT_EQ(shrunk.size(), QSize(1, 1)) << m.what;
        EXPECT_TRUE(shrunk.hasAlphaChannel()) << m.what;
        EXPECT_EQ(QColor::fromRgba(shrunk.pixel(0, 0)), QColor::fromRgba(m.mean)) << m.what;
    }
}

TEST(AreaAverage, BlocksStayInTheirPlacesAndOpaquePicturesStayOpaque) {
    // Two blocks side by side in two rows of blocks, as a 24-bit frame loads.
    QImage picture(4, 4, QImage::Format_RGB888);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, qRgb(x * 10, y * 10, (x / 2) * 100 + (y / 2)));
    }
    const QImage shrunk = AreaAverage::shrunk(picture, 2);
    ASSERT_EQ(shrunk.size(), QSize(2, 2));
    EXPECT_FALSE(shrunk.hasAlphaChannel());
    // Block (bx, by) holds x = 2bx, 2bx+1 and y = 2by, 2by+1: means 20bx+5 and 20by+5.
    EXPECT_EQ(shrunk.pixel(0, 0), qRgb(5, 5, 0));
    EXPECT_EQ(shrunk.pixel(1, 0), qRgb(25, 5, 100));
    EXPECT_EQ(shrunk.pixel(0, 1), qRgb(5, 25, 1));
    EXPECT_EQ(shrunk.pixel(1, 1), qRgb(25, 25, 101));
}

TEST(AreaAverage, FactorOneKeepsThePicture) {
    QImage picture(3, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) picture.setPixel(x, y, qRgba(x * 50, y * 90, 7, 30 + x));
    }
    EXPECT_EQ(AreaAverage::shrunk(picture, 1), picture);
}

// The largest blocks, past any frame's: the mean's rounding just either side
// of a half, for the last block size divided by multiplying and the first
// divided (red: pixels set to 1 from the first, blue: one fewer).
TEST(AreaAverage, TheLargestBlocksRoundAsTheSmallestDo) {
    for (const int factor : {181, 182}) {
        const int area = factor * factor;
        const int ones = (area + 1) / 2;  // just a half, or just over
        QImage picture(factor, factor, QImage::Format_RGB32);
        for (int i = 0; i < area; ++i) {
            picture.setPixel(i % factor, i / factor,
                             qRgb(i < ones ? 1 : 0, 0, i < ones - 1 ? 1 : 0));
        }
        EXPECT_EQ(AreaAverage::shrunk(picture, factor).pixel(0, 0), qRgb(1, 0, 0)) << factor;
    }
}

// A picture of 36x36 blocks of one colour each, factor pixels a side.
QImage blown(int factor) {
    QImage picture(36 * factor, 36 * factor, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb(x / factor * 7, y / factor * 7, 99));
        }
    }
    return picture;
}

TEST(WorkSurface, ShrinkFitShrinksAWholeMultipleAndShowsAnyOtherPictureFromItsCorner) {
    for (const int factor : {2, 3, 5}) {
        WorkSurface work(QSize(36, 36), WorkSurface::Fit::Shrink);
        work.show(blown(factor));
        EXPECT_EQ(work.image(), blown(1)) << factor << "x";
    }
    // Not square, or not a whole multiple: the top-left corner, as ever.
    for (const QSize size : {QSize(72, 36), QSize(40, 40), QSize(20, 20), QSize(108, 72)}) {
        const QImage picture = blown(3).copy(0, 0, size.width(), size.height());
        WorkSurface work(QSize(36, 36), WorkSurface::Fit::Shrink);
        work.show(picture);
        QImage expected(36, 36, QImage::Format_RGB32);
        expected.fill(Qt::black);
        for (int y = 0; y < std::min(36, size.height()); ++y) {
            for (int x = 0; x < std::min(36, size.width()); ++x)
                expected.setPixel(x, y, picture.pixel(x, y));
        }
        EXPECT_EQ(work.image(), expected) << size.width() << "x" << size.height();
    }
    // The window's surface keeps the corner of a whole multiple too.
    WorkSurface work(QSize(36, 36));
    work.show(blown(2));
    EXPECT_EQ(work.image(), blown(2).copy(0, 0, 36, 36));
}

TEST(WorkSurface, ShrunkAlphaIsComposedOverBlack) {
    // Each 2x2 block: one opaque pixel of (200, 100, 40), three transparent
    // black: mean (50, 25, 10, 64), composed over black.
    QImage picture(72, 72, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 72; y += 2) {
        for (int x = 0; x < 72; x += 2) picture.setPixel(x, y, qRgba(200, 100, 40, 255));
    }
    WorkSurface work(QSize(36, 36), WorkSurface::Fit::Shrink);
    work.show(picture);
    const QRgb shown = work.image().pixel(17, 30);
    EXPECT_EQ(qAlpha(shown), 255);
    EXPECT_NEAR(qRed(shown), 50 * 64 / 255, 1);
    EXPECT_NEAR(qGreen(shown), 25 * 64 / 255, 1);
    EXPECT_NEAR(qBlue(shown), 10 * 64 / 255, 1);
}

}  // namespace
