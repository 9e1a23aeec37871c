// SPDX-License-Identifier: MIT
// SetAssembler on its own: the checks before a set is drawn, the same for a
// folder the user named and for a batch's set, each outcome as the front-ends
// tell it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include <functional>

#include "cli/command_line.h"
#include "cli/set_assembler.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"
#include "support/temporary_folder.h"

namespace {

using Outcome = SetAssembler::Outcome;

// How the set comes to SetAssembler: named by the user, its folder checked
// by the front-end's hook, or found by a batch, with no hook.
enum class Caller { Single, Batch };

struct SetCase {
    const char* label;
    // Paths under the test's folder: SET holds 451 frames and a link that
    // leads nowhere (zzz.bmp), OUT is an empty folder, OUT-link a link to it.
    QString flat;
    QString tilt;
    std::function<void(const QString& folder)> make = {};  // changes the set first
    int status = 0;
    QString problem = {};  // SET and OUT stand for their paths
    bool aboutFolder = false;
    QStringList warnings = {};
    bool listed = true;  // the set was listed: its link is passed over
    SetAssembler::OtherSizes otherSizes = SetAssembler::OtherSizes::Refused;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

struct SetParam {
    const SetCase* row;
    Caller caller;
};
void PrintTo(const SetParam& p, std::ostream* os) { PrintTo(*p.row, os); }

class SetAssemblerTest : public ::testing::TestWithParam<SetParam> {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "every row's folder holds a link that leads nowhere and a link to OUT: "
                        "Wine 8.0 makes no symbolic links";
#endif
        ASSERT_TRUE(temp.isValid());
        set = temp.filePath(QStringLiteral("SET"));
        outDir = temp.filePath(QStringLiteral("OUT"));
        fixtures::writeFrameSet(set);
        ASSERT_TRUE(QFile::link(QStringLiteral("gone.bmp"), set + QStringLiteral("/zzz.bmp")));
        ASSERT_TRUE(QDir().mkpath(outDir));
        ASSERT_TRUE(QFile::link(outDir, temp.filePath(QStringLiteral("OUT-link"))));
    }

    QString shown(QString text) const {
        return text.replace(QStringLiteral("SET"), set).replace(QStringLiteral("OUT"), outDir);
    }
    QString path(const QString& relative) const { return temp.filePath(relative); }

    // The job for a row, as its caller makes it; the hook counts its calls.
    SetAssembler::Job job(const SetCase& c, Caller caller) {
        SetAssembler::Job j{set, path(c.flat), path(c.tilt), c.otherSizes};
        if (caller == Caller::Single) {
            j.folderNamed = [this] {
                ++folderChecks;
                return true;
            };
        }
        return j;
    }

    fixtures::TemporaryFolder temp;
    QString set;
    QString outDir;
    int folderChecks = 0;
};

TEST_P(SetAssemblerTest, ChecksAndAssemblesAlikeForEitherCaller) {
    const SetCase& c = *GetParam().row;
    if (c.make) c.make(set);
    const Outcome outcome = SetAssembler::assemble(job(c, GetParam().caller));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.problem, shown(c.problem));
    EXPECT_EQ(outcome.aboutFolder, c.aboutFolder);
    EXPECT_EQ(outcome.interruptedBy, 0);
    QStringList warnings;
    for (const QString& w : c.warnings) warnings << shown(w);
    EXPECT_EQ(outcome.warnings, warnings);
    ASSERT_EQ(outcome.passedOver.size(), c.listed ? 1 : 0);
    if (c.listed) {
        EXPECT_EQ(outcome.passedOver[0].name, QByteArray("zzz.bmp"));
    }
    // The user's folder is checked once, after FLAT and TILT, before it is listed.
    if (GetParam().caller == Caller::Single) {
        EXPECT_EQ(folderChecks, c.listed ? 1 : 0);
    }
    // Only a success writes, and then both sheets.
    EXPECT_EQ(QImage(path(c.flat)).size() == QSize(360, 144), c.status == 0)
        << c.flat.toStdString();
    EXPECT_EQ(QImage(path(c.tilt)).size() == QSize(360, 1440), c.status == 0)
        << c.tilt.toStdString();
}

const QString nextListing = QStringLiteral(
    "warning: SET/%1 is in FOLDER and matches *.bmp, so the next listing of FOLDER counts it as "
    "a frame");

const std::vector<SetCase> rows = {
    {"Assembles", "OUT/flat.bmp", "OUT/tilt.png"},
    {"FlatAndTiltOneName",
     "OUT/x.bmp",
     "OUT/x.bmp",
     {},
     CommandLine::UsageError,
     "FLAT and TILT name the same file: OUT/x.bmp",
     false,
     {},
     false},
    {"FlatAndTiltOneFileThroughALinkedFolder",
     "OUT/x.bmp",
     "OUT-link/x.bmp",
     {},
     CommandLine::UsageError,
     "FLAT and TILT name the same file: OUT/x.bmp",
     false,
     {},
     false},
    {"FlatIsAFrame",
     "SET/frame003.bmp",
     "OUT/tilt.bmp",
     {},
     CommandLine::UsageError,
     "FLAT is one of FOLDER's frames: SET/frame003.bmp"},
    // The skipped frame 450 is a link to where the tilt sheet would go.
    {"TiltIsWhereAFrameLinkLeads", "OUT/flat.bmp", "OUT/tilt.bmp",
     [](const QString& set) {
         const QString frame = set + QStringLiteral("/frame450.bmp");
         const QString tilt = QFileInfo(set).path() + QStringLiteral("/OUT/tilt.bmp");
         ASSERT_TRUE(QFile::rename(frame, tilt));
         ASSERT_TRUE(QFile::link(tilt, frame));
     },
     CommandLine::UsageError, "TILT is one of FOLDER's frames: OUT/tilt.bmp"},
    // Refused before the count is judged.
    {"FlatIsAFrameOfASetOfAWrongCount", "SET/frame003.bmp", "OUT/tilt.bmp",
     [](const QString& set) { ASSERT_TRUE(QFile::remove(set + QStringLiteral("/frame100.bmp"))); },
     CommandLine::UsageError, "FLAT is one of FOLDER's frames: SET/frame003.bmp"},
    {"SheetsTheNextListingWouldCount",
     "SET/flat.bmp",
     "SET/tilt.BMP",
     {},
     0,
     {},
     false,
     {nextListing.arg("flat.bmp"), nextListing.arg("tilt.BMP")}},
    // A hidden name is never listed; nor is a name the pattern does not pick.
    {"SheetsInTheFolderNoListingCounts", "SET/.flat.bmp", "SET/tilt.png"},
    {"WrongCount", "OUT/flat.bmp", "OUT/tilt.bmp",
     [](const QString& set) { ASSERT_TRUE(QFile::remove(set + QStringLiteral("/frame200.bmp"))); },
     CommandLine::BadInput,
     "holds 450 files matching *.bmp, not 451; frame000.bmp to frame450.bmp: 200 is missing", true},
    {"AFrameOfAnotherSize", "OUT/flat.bmp", "OUT/tilt.bmp",
     [](const QString& set) {
         fixtures::writeBmp(fixtures::solidFrame(7, 40, 40), set + QStringLiteral("/frame007.bmp"));
     },
     CommandLine::BadInput,
     "frame 7 (SET/frame007.bmp): is 40x40 pixels, not 36x36 (--scale shrinks a whole multiple "
     "of 36x36 to 36x36; --crop keeps only the top-left 36x36)"},
    // --scale shrinks only a whole multiple of a cell.
    {"AFrameOfAnotherSizeScaled",
     "OUT/flat.bmp",
     "OUT/tilt.bmp",
     [](const QString& set) {
         fixtures::writeBmp(fixtures::solidFrame(7, 40, 40), set + QStringLiteral("/frame007.bmp"));
     },
     CommandLine::BadInput,
     "frame 7 (SET/frame007.bmp): is 40x40 pixels, not a whole multiple of "
     "36x36",
     false,
     {},
     true,
     SetAssembler::OtherSizes::Scaled},
    // A set rendered at twice the size: told in one line without --scale,
    // about the folder, and shrunk with it.
    {"ASetAtTwiceTheSize", "OUT/flat.bmp", "OUT/tilt.bmp",
     [](const QString& set) {
         fixtures::writeFrameSet(set, 451, [](int i) { return fixtures::solidFrame(i, 72, 72); });
     },
     CommandLine::BadInput,
     "its drawn frames are all 72x72 pixels, not 36x36 (--scale shrinks a "
     "whole multiple of 36x36 to 36x36; --crop keeps only the top-left 36x36): frame000.bmp, "
     "frame001.bmp, frame002.bmp, frame003.bmp, frame004.bmp, frame005.bmp, frame006.bmp, "
     "frame007.bmp, frame008.bmp, frame009.bmp and 430 more",
     true},
    {"ASetAtTwiceTheSizeScaled",
     "OUT/flat.bmp",
     "OUT/tilt.bmp",
     [](const QString& set) {
         fixtures::writeFrameSet(set, 451, [](int i) { return fixtures::solidFrame(i, 72, 72); });
     },
     0,
     {},
     false,
     {},
     true,
     SetAssembler::OtherSizes::Scaled},
    {"AFrameOfAnotherSizeCropped",
     "OUT/flat.bmp",
     "OUT/tilt.bmp",
     [](const QString& set) {
         fixtures::writeBmp(fixtures::solidFrame(7, 40, 40), set + QStringLiteral("/frame007.bmp"));
     },
     0,
     {},
     false,
     {},
     true,
     SetAssembler::OtherSizes::Cropped},
    {"AnOutputFolderMissing",
     "OUT/flat.bmp",
     "OUT/missing/tilt.bmp",
     {},
     CommandLine::OutputError,
     "OUT/missing/tilt.bmp: the folder does not exist"},
};

std::vector<SetParam> params() {
    std::vector<SetParam> all;
    for (const Caller caller : {Caller::Single, Caller::Batch}) {
        for (const SetCase& row : rows) all.push_back({&row, caller});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, SetAssemblerTest, ::testing::ValuesIn(params()), [](const auto& p) {
    return std::string(p.param.row->label) +
           (p.param.caller == Caller::Single ? "_Single" : "_Batch");
});

// The user's folder check ends the set where it fails, with nothing listed:
// the front-end has told why.
TEST_F(SetAssemblerTest, AFolderTheFrontEndRefusesIsNotListed) {
    SetAssembler::Job j{set, path("OUT/flat.bmp"), path("OUT/tilt.bmp")};
    j.folderNamed = [] { return false; };
    const Outcome outcome = SetAssembler::assemble(j);
    EXPECT_EQ(outcome.status, CommandLine::BadInput);
    EXPECT_EQ(outcome.problem, QString());
    EXPECT_TRUE(outcome.passedOver.isEmpty());
    EXPECT_TRUE(QDir(outDir).isEmpty());
}

// A batch's set whose folder has gone since it was found fails on its input,
// about its folder.
TEST_F(SetAssemblerTest, AFolderThatHasGoneIsAnUnreadableSet) {
    ASSERT_TRUE(QDir(set).removeRecursively());
    const Outcome outcome =
        SetAssembler::assemble({set, path("OUT/flat.bmp"), path("OUT/tilt.bmp")});
    EXPECT_EQ(outcome.status, CommandLine::BadInput);
    EXPECT_EQ(outcome.problem, "cannot read the folder: " + PlatformError::systemReason(ENOENT));
    EXPECT_TRUE(outcome.aboutFolder);
}

// A stopping signal noted before the set begins: it stops, for either
// caller, with nothing written, as an outcome rather than an exception.
TEST_F(SetAssemblerTest, ASignalNotedStopsTheSetWithItsOutcome) {
    for (const Caller caller : {Caller::Single, Caller::Batch}) {
        SCOPED_TRACE(caller == Caller::Single ? "single" : "batch");
        const SetCase c{"Stopped", "OUT/flat.bmp", "OUT/tilt.bmp"};
        const SetAssembler::Job j = job(c, caller);
#ifndef _WIN32
        // POSIX's alone: a signal raised in a forked child.
        const runs::Run r = runs::runInChild([&j] {
            Interruption::catchSignals();
            ::raise(SIGTERM);
            const Outcome outcome = SetAssembler::assemble(j);
            return outcome.interruptedBy == SIGTERM && outcome.problem == "interrupted" ? 0 : 1;
        });
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
#endif
        EXPECT_TRUE(QDir(outDir).isEmpty());
    }
}

}  // namespace
