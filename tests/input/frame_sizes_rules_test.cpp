// SPDX-License-Identifier: MIT
// The edges of FrameSizes' rules that the sets of frame_sizes_test.cpp do not
// reach: sizes a pixel off a multiple, sizes below a cell, a tie between two
// multiples, and a single frame noted.

#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/frame_sizes.h"
#include "support/qt_printers.h"

namespace {

using Rule = FrameSizes::Rule;

struct RuleCase {
    const char* name;
    Rule rule;
    std::vector<QSize> sizes;  // frame i noted as f<i>.bmp
    QStringList refused;       // FrameSizes::Refused::message() of each
    QString allRefused;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class FrameSizesRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FrameSizesRules, RefuseExactlyTheSizesTheRuleCannotDraw) {
    const RuleCase& c = GetParam();
    FrameSizes sizes(c.rule);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        sizes.note(int(i), QStringLiteral("f%1.bmp").arg(i), c.sizes[i]);
    }
    QStringList refused;
    for (const FrameSizes::Refused& r : sizes.refused()) refused << r.message();
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(sizes.allRefused(), c.allRefused);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, FrameSizesRules,
    ::testing::Values(
        RuleCase{"ScaleOnePixelOffAMultiple",
                 Rule::WholeMultiple,
                 {{72, 72}, {73, 73}, {72, 72}, {71, 72}},
                 {"frame 1 (f1.bmp): is 73x73 pixels, not a whole multiple of 36x36",
                  "frame 3 (f3.bmp): is 71x72 pixels, not square"},
                 {}},
        // Zero is a multiple of every number, but no frame of a cell.
        RuleCase{"ScaleBelowACell",
                 Rule::WholeMultiple,
                 {{36, 36}, {18, 18}, {0, 0}},
                 {"frame 1 (f1.bmp): is 18x18 pixels, not a whole multiple of 36x36",
                  "frame 2 (f2.bmp): is 0x0 pixels, not a whole multiple of 36x36"},
                 {}},
        // Equally many of two multiples: the set is drawn at the one met first.
        RuleCase{"ScaleATieBetweenTwoMultiples",
                 Rule::WholeMultiple,
                 {{108, 108}, {72, 72}, {72, 72}, {108, 108}},
                 {"frame 1 (f1.bmp): is 72x72 pixels, not 108x108 as the other frames are",
                  "frame 2 (f2.bmp): is 72x72 pixels, not 108x108 as the other frames are"},
                 {}},
        RuleCase{"ScaleMostFramesWin",
                 Rule::WholeMultiple,
                 {{108, 108}, {72, 72}, {72, 72}},
                 {"frame 0 (f0.bmp): is 108x108 pixels, not 72x72 as the other frames are"},
                 {}},
        // One frame is no set drawn at another size: it is told as a frame.
        RuleCase{"OneFrameNoted",
                 Rule::OneCell,
                 {{72, 72}},
                 {"frame 0 (f0.bmp): is 72x72 pixels, not 36x36 (--scale shrinks a whole "
                  "multiple of 36x36 to 36x36; --crop keeps only the top-left 36x36)"},
                 {}},
        RuleCase{"OneCellOnePixelOff",
                 Rule::OneCell,
                 {{36, 36}, {37, 36}, {36, 35}},
                 {"frame 1 (f1.bmp): is 37x36 pixels, not 36x36",
                  "frame 2 (f2.bmp): is 36x35 pixels, not 36x36"},
                 {}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
