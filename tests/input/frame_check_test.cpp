// SPDX-License-Identifier: MIT
// FrameCheck over real frame folders: the count, the frames that do not load,
// and every frame whose size keeps the set from being drawn, a single pixel
// off included, each named in frame order; frames that are not drawn are not
// judged.

#include <QImage>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input/frame_check.h"
#include "input/frame_sizes.h"
#include "platform/file_list.h"
#include "sheet/sheet_layout.h"
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"
#include "support/temporary_folder.h"

namespace {

using Rule = FrameSizes::Rule;

// The first frame that is not drawn.
constexpr int skipped() {
    // The search asks isSkippedFrame instead of fixing a number, so the AFrameNotDrawn row still
    // picks an undrawn frame if the layout changes.
    for (int i = 0; i < frameCount; ++i) {
        if (isSkippedFrame(i)) return i;
    }
    // Reached only if every frame is drawn; -1 is the index of no frame.
    return -1;
}

// The defaults describe a full set of one-cell frames, so a row names only what differs.
// Designated initializers must follow the order of declaration, so moving a field here breaks rows
// that name it. Note that assembles starts as false: a row whose set can be drawn has to say so.
struct CheckCase {
    const char* name;
    Rule rule = Rule::OneCell;
    int count = frameCount;
    int side = cellSize;                                 // every frame's, unless below
    // The entries may stand in any order, as each is looked up by its frame number.
    std::vector<std::pair<int, QSize>> otherSizes = {};  // frame, size
    std::vector<int> unloadable = {};                    // frames whose bytes are no picture
    // In frame order, whatever order the two lists above use: sizes for 200 and 9 with unloadable
    // 100 and 2 are expected as 2, 9, 100, 200.
    std::vector<std::pair<int, QString>> problems = {};  // frame, reason ("" for any reason)
    // True when one text speaks for the whole set. The problems list is then empty, although each
    // drawn frame has the wrong size.
    bool sizesOfAll = false;
    bool assembles = false;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The hint is expected where a single frame has the wrong size under OneCell; with two such
// frames, 9 and 200, the reasons end without it.
const QString options = QStringLiteral(
    "(--scale shrinks a whole multiple of 36x36 to 36x36; --crop keeps only the top-left 36x36)");

class FrameCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FrameCheckTable, ReportsEveryFrameThatKeepsTheSetFromBeingDrawn) {
    const CheckCase& c = GetParam();
    fixtures::TemporaryFolder root;
    ASSERT_TRUE(root.isValid());
    const QStringList paths = fixtures::writeFrameSet(root.path(), c.count, [&c](int i) {
        QSize size(c.side, c.side);
        for (const auto& [index, other] : c.otherSizes) {
            // There is no break, so the last entry for a frame would win.
            if (index == i) size = other;
        }
        return fixtures::solidFrame(i, size.width(), size.height());
    });
    // This overwrites files already written, so the number of entries stays the same and an
    // unloadable frame loses any size given for it. It has to come before the folder is listed and
    // checked.
    for (const int i : c.unloadable) fixtures::writeBytes(paths[i], "BM no picture at all");

    FileList list;
    list.setFolder(root.path());
    const FrameCheck::Report report = FrameCheck::checkAll(list, c.rule);
    // Files are counted whether or not they load or are drawn, so the row with a broken frame 3
    // still expects the full count.
    EXPECT_EQ(report.entryCount, c.count);
    std::vector<std::pair<int, QString>> problems = {};
    for (const FrameCheck::Problem& p : report.problems) {
        // The index and the file of a problem must point to the same frame, as paths is indexed by
        // frame number.
        EXPECT_EQ(p.file, paths[p.frameIndex]);
        problems.emplace_back(p.frameIndex, p.reason);
    }
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(problems.size(), c.problems.size()) << testing::PrintToString(problems);
    for (size_t i = 0; i < problems.size(); ++i) {
        EXPECT_EQ(problems[i].first, c.problems[i].first);
        // An empty expected reason accepts any wording, for frames that do not load; the check
        // after it still demands that some reason is given.
        if (!c.problems[i].second.isEmpty()) {
            EXPECT_EQ(problems[i].second, c.problems[i].second);
        }
        EXPECT_FALSE(problems[i].second.isEmpty());
    }
    // Only the presence of the text is compared; its wording is printed on failure.
    EXPECT_EQ(!report.sizesOfAll.isEmpty(), c.sizesOfAll) << report.sizesOfAll.toStdString();
    EXPECT_EQ(report.assembles(), c.assembles);
}

// A set one entry short or over has no problems to list, yet must not assemble. Under
// WholeMultiple at 72x72, a 71x71 frame fails as no multiple of 36, while a 36x36 frame is a
// multiple and fails only because the others are 72x72.
INSTANTIATE_TEST_SUITE_P(
    Folders, FrameCheckTable,
    ::testing::Values(
        CheckCase{.name = "EveryFrameOneCell", .assembles = true},
        CheckCase{.name = "OneEntryShort", .count = frameCount - 1},
        CheckCase{.name = "OneEntryOver", .count = frameCount + 1},
        CheckCase{.name = "OnePixelNarrow",
                  .otherSizes = {{12, {35, 36}}},
                  .problems = {{12, "is 35x36 pixels, not 36x36 " + options}}},
        CheckCase{.name = "OnePixelTall",
                  .otherSizes = {{449, {36, 37}}},
                  .problems = {{449, "is 36x37 pixels, not 36x36 " + options}}},
        CheckCase{.name = "ALargerFrameAmongCells",
                  .otherSizes = {{0, {72, 72}}},
                  .problems = {{0, "is 72x72 pixels, not 36x36 " + options}}},
        // Not drawn, so not judged.
        CheckCase{
            .name = "AFrameNotDrawn", .otherSizes = {{skipped(), {72, 72}}}, .assembles = true},
        CheckCase{.name = "AFrameThatDoesNotLoad", .unloadable = {3}, .problems = {{3, {}}}},
        CheckCase{.name = "EveryProblemInFrameOrder",
                  .otherSizes = {{200, {40, 40}}, {9, {36, 35}}},
                  .unloadable = {100, 2},
                  .problems = {{2, {}},
                               {9, "is 36x35 pixels, not 36x36"},
                               {100, {}},
                               {200, "is 40x40 pixels, not 36x36"}}},
        CheckCase{.name = "ASetAtTwiceTheSize", .side = 2 * cellSize, .sizesOfAll = true},
        CheckCase{.name = "ScaleASetAtTwiceTheSize",
                  .rule = Rule::WholeMultiple,
                  .side = 2 * cellSize,
                  .assembles = true},
        CheckCase{.name = "ScaleAFrameOnePixelShort",
                  .rule = Rule::WholeMultiple,
                  .side = 2 * cellSize,
                  .otherSizes = {{5, {71, 71}}},
                  .problems = {{5, "is 71x71 pixels, not a whole multiple of 36x36"}}},
        CheckCase{.name = "ScaleAFrameOfAnotherMultiple",
                  .rule = Rule::WholeMultiple,
                  .side = 2 * cellSize,
                  .otherSizes = {{5, {36, 36}}},
                  .problems = {{5, "is 36x36 pixels, not 72x72 as the other frames are"}}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
