// SPDX-License-Identifier: MIT
// What the command line says of frames of other sizes than a cell: by frame,
// or in one line for a set drawn at another size, and with --scale's rule.
#include <QDir>
#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

#include "input/frame_sizes.h"
#include "sheet/sheet_layout.h"
#include "support/qt_printers.h"

namespace {

using Rule = FrameSizes::Rule;

// The drawn frames of a set at size, with some frames at other sizes.
struct SizesCase {
    const char* name;
    Rule rule;
    QSize size;
    std::vector<std::pair<int, QSize>> others;
    QStringList refused;  // FrameSizes::Refused::message() of each
    QString allRefused;
};

void PrintTo(const SizesCase& c, std::ostream* os) { *os << c.name; }

class FrameSizesTable : public ::testing::TestWithParam<SizesCase> {};

TEST_P(FrameSizesTable, TellsWhatKeepsTheFramesFromBeingDrawn) {
    const SizesCase& c = GetParam();
    FrameSizes sizes(c.rule);
    for (int i = 0; i < frameCount; ++i) {
        if (!PlaceFrame(i)) continue;
        QSize size = c.size;
        for (const auto& [index, other] : c.others) {
            if (index == i) size = other;
        }
        sizes.note(i, QStringLiteral("set/f%1.bmp").arg(i), size);
    }
    QStringList refused;
    for (const FrameSizes::Refused& r : sizes.refused()) refused << r.message();
    // Each frame's path as the system writes it: set\f7.bmp on Windows.
    QStringList expected = c.refused;
    for (QString& m : expected)
        m.replace(QStringLiteral("set/"), QDir::toNativeSeparators(QStringLiteral("set/")));
    if (c.allRefused.isEmpty()) {
        EXPECT_EQ(refused, expected);
    }
    EXPECT_EQ(sizes.allRefused(), c.allRefused);
}

const QString options = QStringLiteral(
    "(--scale shrinks a whole multiple of 36x36 to 36x36; --crop keeps only the top-left 36x36)");
const QString tenNames = QStringLiteral(
    "f0.bmp, f1.bmp, f2.bmp, f3.bmp, f4.bmp, f5.bmp, f6.bmp, f7.bmp, f8.bmp, f9.bmp");

INSTANTIATE_TEST_SUITE_P(
    Sets, FrameSizesTable,
    ::testing::Values(
        SizesCase{"OneCellEach", Rule::OneCell, {36, 36}, {}, {}, {}},
        SizesCase{"SetAtTwiceTheSize",
                  Rule::OneCell,
                  {72, 72},
                  {},
                  {},
                  "its drawn frames are all 72x72 pixels, not 36x36 " + options + ": " + tenNames +
                      " and 430 more"},
        SizesCase{"SetAtAnotherSize",
                  Rule::OneCell,
                  {40, 30},
                  {},
                  {},
                  "its drawn frames are all 40x30 pixels, not 36x36 " + options + ": " + tenNames +
                      " and 430 more"},
        SizesCase{"OneFrameOfAnotherSize",
                  Rule::OneCell,
                  {36, 36},
                  {{7, {72, 72}}},
                  {"frame 7 (set/f7.bmp): is 72x72 pixels, not 36x36 " + options},
                  {}},
        // Two frames: each named, with no hint (the sizes differ from the rest's).
        SizesCase{"TwoFramesOfOtherSizes",
                  Rule::OneCell,
                  {36, 36},
                  {{7, {40, 40}}, {300, {40, 36}}},
                  {"frame 7 (set/f7.bmp): is 40x40 pixels, not 36x36",
                   "frame 300 (set/f300.bmp): is 40x36 pixels, not 36x36"},
                  {}},
        SizesCase{"ScaleOfThreeTimes", Rule::WholeMultiple, {108, 108}, {}, {}, {}},
        SizesCase{"ScaleOfOneCell", Rule::WholeMultiple, {36, 36}, {}, {}, {}},
        SizesCase{"ScaleOfANonMultiple",
                  Rule::WholeMultiple,
                  {40, 40},
                  {},
                  {},
                  "its drawn frames are all 40x40 pixels, not a whole multiple of 36x36: " +
                      tenNames + " and 430 more"},
        SizesCase{
            "ScaleOfANonSquare",
            Rule::WholeMultiple,
            {144, 72},
            {},
            {},
            "its drawn frames are all 144x72 pixels, not square: " + tenNames + " and 430 more"},
        // Every frame one size: the other multiples, and the frames of no
        // multiple, are each named.
        SizesCase{"ScaleWithFramesOfOtherSizes",
                  Rule::WholeMultiple,
                  {72, 72},
                  {{0, {108, 108}}, {7, {36, 36}}, {8, {72, 70}}, {300, {80, 80}}},
                  {"frame 0 (set/f0.bmp): is 108x108 pixels, not 72x72 as the other frames are",
                   "frame 7 (set/f7.bmp): is 36x36 pixels, not 72x72 as the other frames are",
                   "frame 8 (set/f8.bmp): is 72x70 pixels, not square",
                   "frame 300 (set/f300.bmp): is 80x80 pixels, not a whole multiple of 36x36"},
                  {}}),
    [](const auto& c) { return std::string(c.param.name); });

// Fewer frames than ten are all named; so few are only seen where frames fail to load.
TEST(FrameSizes, AFewFramesAllOfAnotherSizeAreAllNamed) {
    FrameSizes sizes(Rule::OneCell);
    for (int i = 0; i < 3; ++i) sizes.note(i, QStringLiteral("set/f%1.bmp").arg(i), QSize(72, 72));
    EXPECT_EQ(sizes.allRefused(), "its drawn frames are all 72x72 pixels, not 36x36 " + options +
                                      ": f0.bmp, f1.bmp and f2.bmp");
}

}  // namespace
