// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "sheet/sheet_layout.h"

// Found by argument-dependent lookup, so it must live beside Placement.
static void PrintTo(const Placement& p, std::ostream* os) {
    *os << (p.sheet == Sheet::Flat ? "flat" : "tilt") << " (" << p.x << ", " << p.y << ")";
}

namespace {

struct PlaceCase {
    int frame;
    // Empty for a frame that gets no cell, whether it is the skipped last one of its group or lies
    // outside 0 to 450.
    std::optional<Placement> expected;
};

constexpr Sheet flat = Sheet::Flat;
constexpr Sheet tilt = Sheet::Tilt;

TEST(PlaceFrame, EdgeCases) {
    // Frames come in groups of 41: forty fill ten columns by four rows of 36-pixel cells and the
    // last is skipped. Group 5 (205 to 245) is the flat sheet, so tilt closes up over it: frame
    // 246 starts at y = 5 * 144 = 720. The smallest int is written as a subtraction because
    // 2147483648 does not fit an int literal.
    const std::vector<PlaceCase> cases = {
        {0, Placement{tilt, 0, 0}},
        {9, Placement{tilt, 324, 0}},
        {10, Placement{tilt, 0, 36}},
        {39, Placement{tilt, 324, 108}},
        {40, std::nullopt},
        {41, Placement{tilt, 0, 144}},
        {204, std::nullopt},
        {205, Placement{flat, 0, 0}},
        {214, Placement{flat, 324, 0}},
        {215, Placement{flat, 0, 36}},
        {244, Placement{flat, 324, 108}},
        {245, std::nullopt},
        {246, Placement{tilt, 0, 720}},
        {449, Placement{tilt, 324, 1404}},
        {450, std::nullopt},
        {-1, std::nullopt},
        {451, std::nullopt},
        {-2147483647 - 1, std::nullopt},
        {2147483647, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceFrame(c.frame), c.expected) << "frame " << c.frame;
    }
}

TEST(PlaceFrame, AllFramesTileBothSheetsAndSkipExactlyTheLastOfEachGroup) {
    const std::set<int> skipped = {40, 81, 122, 163, 204, 245, 286, 327, 368, 409, 450};
    std::set<std::tuple<Sheet, int, int>> cells;
    int flatCount = 0;
    int tiltCount = 0;
    // Every pixel of both sheets must be covered exactly once.
    std::vector<int> flatCover(360 * 144, 0);
    std::vector<int> tiltCover(360 * 1440, 0);
    for (int i = 0; i < 451; ++i) {
        const auto p = PlaceFrame(i);
        EXPECT_EQ(!p.has_value(), skipped.count(i) == 1) << "frame " << i;
        EXPECT_EQ(isSkippedFrame(i), skipped.count(i) == 1) << "frame " << i;
        if (!p) continue;
        // The insertion reports false when an earlier frame already took the same sheet and
        // position.
        EXPECT_TRUE(cells.insert({p->sheet, p->x, p->y}).second)
            << "frame " << i << " shares a cell";
        EXPECT_EQ(p->x % 36, 0);
        EXPECT_EQ(p->y % 36, 0);
        const bool isFlat = p->sheet == Sheet::Flat;
        (isFlat ? flatCount : tiltCount)++;
        auto& cover = isFlat ? flatCover : tiltCover;
        const int height = isFlat ? 144 : 1440;
        // These four must stop the test, since the loops below index the cover vectors unchecked.
        // The flat sheet's last pixel is 143 * 360 + 359 = 51839, the vector's last element.
        ASSERT_GE(p->x, 0);
        ASSERT_GE(p->y, 0);
        ASSERT_LE(p->x + 36, 360) << "frame " << i;
        ASSERT_LE(p->y + 36, height) << "frame " << i;
        for (int y = p->y; y < p->y + 36; ++y) {
            for (int x = p->x; x < p->x + 36; ++x) ++cover[size_t(y * 360 + x)];
        }
    }
    EXPECT_EQ(flatCount, 40);
    EXPECT_EQ(tiltCount, 400);
    EXPECT_EQ(cells.size(), 440u);
    // Stops at the first wrong pixel instead of reporting thousands.
    for (int v : flatCover) ASSERT_EQ(v, 1);
    for (int v : tiltCover) ASSERT_EQ(v, 1);
    EXPECT_FALSE(isSkippedFrame(-1));
    // 491 leaves remainder 40 when divided by 41, just as 450 does, but it is past the set, so the
    // remainder alone must not decide.
    EXPECT_FALSE(isSkippedFrame(491));
}

}  // namespace
