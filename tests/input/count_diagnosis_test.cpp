// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "input/count_diagnosis.h"
#include "platform/file_name_order.h"
#include "support/qt_printers.h"

namespace {

// prefix + each number from..to, zero-padded to width, + suffix.
QStringList numbered(const QString& prefix, int from, int to, int width = 4,
                     const QString& suffix = QStringLiteral(".bmp")) {
    // Both ends are included, so 0 to 450 gives 451 names, the count for which the table's
    // AWholeSet row expects no findings.
    QStringList names;
    for (int i = from; i <= to; ++i) {
        // The width is a minimum, filled with zeros on the left: 7 becomes 0007 at width 4, 007 at
        // width 3 and plain 7 at width 0, and 450 is never cut. The arg() call applies to the "%1"
        // literal alone, so a percent sign in prefix or suffix would stay as it is.
        names.push_back(prefix + QStringLiteral("%1").arg(i, width, 10, QLatin1Char('0')) + suffix);
    }
    return names;
}

// A renderer's grid of names: prefix, group, middle, step, suffix, for each
// group from..to and each step from..to, zero-padded to width.
QStringList grid(int firstGroup, int lastGroup, int firstStep, int lastStep, int width = 0,
                 const QString& prefix = QStringLiteral("ship_p"),
                 const QString& middle = QStringLiteral("_y")) {
    // The size is groups times steps, both ends included: 0 to 10 by 0 to 40 gives 11 x 41 = 451
    // names, while steps 0 to 39 give only 440.
    QStringList names;
    for (int g = firstGroup; g <= lastGroup; ++g) {
        for (int s = firstStep; s <= lastStep; ++s) {
            // One width serves both numbers: at 3, group 5 and step 20 with "Pitch" and "-Yaw"
            // give Pitch005-Yaw020.bmp; at 0, group 5 and step 5 give ship_p5_y5.bmp.
            names.push_back(prefix + QStringLiteral("%1").arg(g, width, 10, QLatin1Char('0')) +
                            middle + QStringLiteral("%1").arg(s, width, 10, QLatin1Char('0')) +
                            QStringLiteral(".bmp"));
        }
    }
    return names;
}

// The range names the corners of the grid that is expected, not the first and last names present.
// It therefore stays the same when the steps stop at 39 or run on to 41, and also when both corner
// files are among those missing.
const QString shipGrid =
    QStringLiteral("ship_p0_y0.bmp to ship_p10_y40.bmp as 11 groups of 41 steps");

// The list is taken by value, so removing names changes a copy and the result can be extended with
// << in the same expression.
QStringList without(QStringList names, const QStringList& gone) {
    // The comparison is exact, letter case included, and a name that is not in the list is passed
    // over silently. A misspelt entry in gone would leave the set whole and make the row test
    // something else.
    for (const QString& name : gone) names.removeAll(name);
    return names;
}

// The names in the file list's order, as the listing gives them.
QStringList inListOrder(const QStringList& names) {
    // Sorting works on keys, so each name is turned into one first. Equal names keep a key each
    // and are not merged, which the row of 440 empty names depends on.
    std::vector<FileNameOrder::Key> keys;
    for (const QString& name : names) keys.push_back(FileNameOrder::key(name));
    return FileNameOrder::sorted(std::move(keys));
}

// One row of the table: a folder's names and exactly what is to be said about them. An empty
// findings list is an expectation too: nothing may be reported.
struct DiagnosisCase {
    // This becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits that GoogleTest accepts.
    const char* name;
    // Any order will do, because the test sorts the names before the diagnosis sees them; that is
    // why rows can simply append the odd names at the end.
    QStringList names;
    // Whole texts in the order they are reported: what is said of the numbering or grid comes
    // before the names outside it, or before the note on repeated frames.
    QStringList findings;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DiagnosisCase. A failure then shows the row's name instead of a dump of several hundred file
// names.
void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << c.name; }

class CountDiagnosisTable : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(CountDiagnosisTable, NamesWhatIsWrong) {
    // The order of the names matters to the expected text. One row appends preview.bmp and then
    // Frame_final.bmp, yet expects "Frame_final.bmp and preview.bmp", which is their sorted order.
    // The comparison covers the whole list, so an extra, absent or reordered finding fails as well
    // as a wrong word.
    EXPECT_EQ(CountDiagnosis::of(inListOrder(GetParam().names)), GetParam().findings);
}

// Expected in the rows that hold 440 names, which is 11 groups of 40 and so one frame short in
// each group: 451 - 440 = 11. It does not depend on the names, since 440 empty ones get it as
// well.
const QString repeatNote =
    QStringLiteral("each of the 11 groups of 41 frames ends with a repeat of its first frame");

// Builds the part of the MoreThanTenHeldTwice text that is spelled out. That row doubles the
// numbers 1 to 12, so ten pairs are listed here and the row itself adds " and 2 more".
QStringList tenHeldTwice() {
    QStringList held;
    // In list order the longer name comes first: "frame0001" before "frame001".
    for (int i = 1; i <= 10; ++i) {
        // The first arg() fills both places marked %1, and the second then fills %2. For 7 this
        // gives "007 (frame0007.bmp and frame007.bmp)": the number is written at the three digits
        // that most of the row's names use.
        held.push_back(QStringLiteral("%1 (frame%2.bmp and frame%1.bmp)")
                           .arg(i, 3, 10, QLatin1Char('0'))
                           .arg(i, 4, 10, QLatin1Char('0')));
    }
    return held;
}

// A row's surplus or shortage is counted against 451 with the gaps filled. Numbers 0 to 460 less
// eleven leave 450 names, but filled they are 461, so "10 too many"; 0 to 449 less two leave 448,
// filled 450, so "1 too few". When filling the gap gives exactly 451, as with 0 to 450 less one,
// only the missing number is told. Lists stop after ten entries and count the rest: eleven missing
// numbers end in "and 1 more". A row that changes its names must have these figures worked out
// again.
INSTANTIATE_TEST_SUITE_P(
    Folders, CountDiagnosisTable,
    ::testing::Values(
        DiagnosisCase{"OneMissingInTheMiddle",
                      without(numbered("frame", 0, 450), {"frame0200.bmp"}),
                      {"frame0000.bmp to frame0450.bmp: 0200 is missing"}},
        DiagnosisCase{"OneShortAtAnEnd",
                      numbered("frame", 0, 449, 3),
                      {"frame000.bmp to frame449.bmp: none missing between them, but 1 too few "
                       "at an end"}},
        DiagnosisCase{"OneLongAtAnEnd",
                      numbered("frame", 0, 451),
                      {"frame0000.bmp to frame0451.bmp: none missing between them, but 1 too "
                       "many at an end"}},
        DiagnosisCase{"TwoExtraAtTheEndAndOneMissing",
                      without(numbered("frame", 0, 452), {"frame0100.bmp"}),
                      {"frame0000.bmp to frame0452.bmp: 0100 is missing, and with it they "
                       "would be 2 too many"}},
        DiagnosisCase{"FortyFramesAGroup",
                      numbered("frame", 0, 439, 3),
                      {"frame000.bmp to frame439.bmp: none missing between them, but 11 too "
                       "few at the ends",
                       repeatNote}},
        DiagnosisCase{"FortyFramesAGroupNotNumbered", QStringList(440, QString()), {repeatNote}},
        DiagnosisCase{"SameNumberTwice",
                      numbered("ship", 0, 450, 3) << "ship7.bmp",
                      {"numbers held more than once: 007 (ship007.bmp and ship7.bmp)"}},
        // Unpadded numbers stay unpadded, though one name writes its number padded.
        DiagnosisCase{"UnpaddedNumberTwice",
                      numbered("f", 0, 450, 0) << "f007.bmp",
                      {"numbers held more than once: 7 (f007.bmp and f7.bmp)"}},
        DiagnosisCase{
            "MoreThanTenHeldTwice",
            numbered("frame", 0, 450, 3) + numbered("frame", 1, 12, 4),
            {"numbers held more than once: " + tenHeldTwice().join(", ") + " and 2 more"}},
        DiagnosisCase{"NamesOutsideTheNumbering",
                      numbered("frame", 0, 450) << "preview.bmp" << "Frame_final.bmp",
                      {"outside the numbering: Frame_final.bmp and preview.bmp"}},
        DiagnosisCase{"MoreThanTenOutside",
                      numbered("frame", 0, 450) + numbered("take", 0, 0) +
                          QStringList{"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp", "f.bmp", "g.bmp",
                                      "h.bmp", "i.bmp", "j.bmp", "k.bmp"},
                      {"outside the numbering: a.bmp, b.bmp, c.bmp, d.bmp, e.bmp, f.bmp, g.bmp, "
                       "h.bmp, i.bmp, j.bmp and 2 more"}},
        DiagnosisCase{"MoreThanTenMissing",
                      without(numbered("frame", 0, 460), numbered("frame", 100, 110)),
                      {"frame0000.bmp to frame0460.bmp: 0100, 0101, 0102, 0103, 0104, 0105, "
                       "0106, 0107, 0108, 0109 and 1 more are missing, and with them they would "
                       "be 10 too many"}},
        DiagnosisCase{"SeveralMissingAndTooFew",
                      without(numbered("frame", 0, 449), {"frame0007.bmp", "frame0300.bmp"}),
                      {"frame0000.bmp to frame0449.bmp: 0007 and 0300 are missing, and with them "
                       "they would be 1 too few"}},
        DiagnosisCase{"Unpadded",
                      without(numbered("f", 0, 450, 0), {"f200.bmp"}),
                      {"f0.bmp to f450.bmp: 200 is missing"}},
        DiagnosisCase{"StartsAtOneAndStopsShort",
                      numbered("render", 1, 450),
                      {"render0001.bmp to render0450.bmp: none missing between them, but 1 too "
                       "few at an end"}},
        DiagnosisCase{"StartsAtOneWithOneMissing",
                      without(numbered("render", 1, 451), {"render0300.bmp"}),
                      {"render0001.bmp to render0451.bmp: 0300 is missing"}},
        DiagnosisCase{"LetterCaseIgnored",
                      without(numbered("ship", 0, 450), {"ship0100.bmp", "ship0200.bmp"})
                          << "SHIP0100.BMP",
                      {"ship0000.bmp to ship0450.bmp: 0200 is missing"}},
        // The number is the run of digits that numbers the most names alike.
        DiagnosisCase{"NumberBeforeAVersion",
                      numbered("shot_", 0, 449, 4, "_v2.bmp"),
                      {"shot_0000_v2.bmp to shot_0449_v2.bmp: none missing between them, but 1 "
                       "too few at an end"}},
        // Of two renders in one folder, the one nearest a set's size is the set.
        DiagnosisCase{"TwoRendersInOneFolder",
                      numbered("shipA", 0, 450) + numbered("shipB", 0, 14),
                      {"outside the numbering: shipB0000.bmp, shipB0001.bmp, shipB0002.bmp, "
                       "shipB0003.bmp, shipB0004.bmp, shipB0005.bmp, shipB0006.bmp, "
                       "shipB0007.bmp, shipB0008.bmp, shipB0009.bmp and 5 more"}},
        // Equally far from a set's size, the larger is the set, though the
        // smaller comes first in list order.
        DiagnosisCase{"TwoRendersEquallyFar",
                      numbered("render", 0, 449) + numbered("ship", 0, 451),
                      {"ship0000.bmp to ship0451.bmp: none missing between them, but 1 too "
                       "many at an end",
                       "outside the numbering: render0000.bmp, render0001.bmp, render0002.bmp, "
                       "render0003.bmp, render0004.bmp, render0005.bmp, render0006.bmp, "
                       "render0007.bmp, render0008.bmp, render0009.bmp and 440 more"}},
        DiagnosisCase{"NamesShownEscaped",
                      numbered("frame", 0, 450) << "notes\nforged.bmp",
                      {"outside the numbering: notes\\nforged.bmp"}},
        // Names with two numbers, group and step, are read as a grid.
        DiagnosisCase{"GridWithOneMissing",
                      without(grid(0, 10, 0, 40), {"ship_p3_y7.bmp"}),
                      {shipGrid + ": ship_p3_y7.bmp is missing"}},
        DiagnosisCase{"GridWithOneDoubled",
                      grid(0, 10, 0, 40) << "ship_p3_y07.bmp",
                      {"places held more than once: group 3 step 7 (ship_p3_y07.bmp and "
                       "ship_p3_y7.bmp)"}},
        DiagnosisCase{"GridWithAnExtraStep",
                      grid(0, 10, 0, 40) << "ship_p4_y41.bmp",
                      {shipGrid + ": ship_p4_y41.bmp is outside them"}},
        DiagnosisCase{"GridWithAStep41InEveryGroup",
                      grid(0, 10, 0, 41),
                      {shipGrid + ": ship_p0_y41.bmp, ship_p1_y41.bmp, ship_p2_y41.bmp, "
                                  "ship_p3_y41.bmp, ship_p4_y41.bmp, ship_p5_y41.bmp, "
                                  "ship_p6_y41.bmp, ship_p7_y41.bmp, ship_p8_y41.bmp, "
                                  "ship_p9_y41.bmp and 1 more are outside them"}},
        DiagnosisCase{
            "GridMissingAndOutsideAtOnce",
            without(grid(0, 10, 0, 40), {"ship_p0_y0.bmp", "ship_p5_y5.bmp", "ship_p10_y40.bmp"})
                << "ship_p11_y0.bmp" << "notes.bmp",
            {shipGrid + ": ship_p0_y0.bmp, ship_p5_y5.bmp and ship_p10_y40.bmp are "
                        "missing, and ship_p11_y0.bmp is outside them",
             "outside the numbering: notes.bmp"}},
        DiagnosisCase{"GridOfFortyStepsAGroup",
                      grid(0, 10, 0, 39),
                      {shipGrid + ": ship_p0_y40.bmp, ship_p1_y40.bmp, ship_p2_y40.bmp, "
                                  "ship_p3_y40.bmp, ship_p4_y40.bmp, ship_p5_y40.bmp, "
                                  "ship_p6_y40.bmp, ship_p7_y40.bmp, ship_p8_y40.bmp, "
                                  "ship_p9_y40.bmp and 1 more are missing",
                       repeatNote}},
        // Counted from 1 and padded: the missing name is written as its neighbours are.
        DiagnosisCase{"GridPaddedFromOne",
                      without(grid(1, 11, 1, 41, 3, "Pitch", "-Yaw"), {"Pitch005-Yaw020.bmp"}),
                      {"Pitch001-Yaw001.bmp to Pitch011-Yaw041.bmp as 11 groups of 41 steps: "
                       "Pitch005-Yaw020.bmp is missing"}},
        // A second number that never changes is no grid.
        DiagnosisCase{"SecondNumberFixed",
                      numbered("take3_", 0, 449),
                      {"take3_0000.bmp to take3_0449.bmp: none missing between them, but 1 too "
                       "few at an end"}},
        DiagnosisCase{"NotNumbered", {"a.bmp", "b.bmp", "ship1.bmp"}, {}},
        DiagnosisCase{"Empty", {}, {}},
        // The count is right: there is nothing to explain.
        DiagnosisCase{"AWholeSet", without(numbered("frame", 0, 451), {"frame0200.bmp"}), {}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
