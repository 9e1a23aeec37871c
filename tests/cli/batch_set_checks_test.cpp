// SPDX-License-Identifier: MIT
// Every set of a batch is checked as the single-folder command checks its
// folder and sheets before a frame is drawn, and refused with its words.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "batch_fixture.h"
#include "platform/process_pool.h"
#include "support/frame_fixtures.h"

namespace {

using batch::BatchTest;
using batch::writeSet;

struct SetCheckCase {
    const char* label;
    std::function<void(BatchTest&)> make;  // beside the set "good"
    int status;
    QString err;  // OUT stands for OUTDIR
    QString summary;
    // Runs in the process of set index, just before it is assembled.
    void (*beforeSet)(qsizetype index) = nullptr;
};
void PrintTo(const SetCheckCase& c, std::ostream* os) { *os << c.label; }

class BatchSetCheckTest : public BatchTest, public ::testing::WithParamInterface<SetCheckCase> {
public:
    // OUTDIR and the folder it is turned into a link to, for beforeSet.
    static QByteArray swappedOut;
    static QByteArray swappedTo;
};
QByteArray BatchSetCheckTest::swappedOut;
QByteArray BatchSetCheckTest::swappedTo;

void swapOutdirForTheSet(qsizetype index);

TEST_P(BatchSetCheckTest, RefusesOrWarnsAsTheSingleFolderCommand) {
    const SetCheckCase& c = GetParam();
    addGoodSets({"good"});
    c.make(*this);
    if (IsSkipped()) return;
    swappedOut = QFile::encodeName(outDir);
    swappedTo = QFile::encodeName(set("bad"));
#ifdef _WIN32
    if (c.beforeSet) GTEST_SKIP() << batch::forkedWorkerOnly;
    const runs::Run r = runs::runCommand({"--batch", "--jobs", "1", root, outDir});
#else
    const runs::Run r = batch::runBatch(1, root, outDir, batch::poolWith({}, c.beforeSet));
#endif
    EXPECT_EQ(r.exitCode, c.status);
    QString err = c.err;
    EXPECT_EQ(r.err, err.replace(QStringLiteral("OUT/"), QDir::toNativeSeparators(outDir + '/')));
    EXPECT_EQ(r.out, c.summary);
    // A refused set's sheets are not written: neither is a sheet's size.
    if (c.status != 0) {
        EXPECT_NE(QImage(flatOf("bad")).size(), QSize(360, 144));
        EXPECT_NE(QImage(tiltOf("bad")).size(), QSize(360, 1440));
    }
    if (c.beforeSet == swapOutdirForTheSet) {
        // Nothing was written among the frames; every sheet is in the held OUTDIR.
        EXPECT_FALSE(QFileInfo::exists(set("bad") + "/bad-flat.bmp"));
        outDir += "-was";
        EXPECT_EQ(QImage(flatOf("bad")).size(), QSize(360, 144));
    }
    expectAssembledLikeSingle("good");
}

// OUTDIR becomes a link to set bad's folder once the batch has found its sets.
void swapOutdirForTheSet([[maybe_unused]] qsizetype index) {
#ifndef _WIN32
    if (index != 0) return;
    const QByteArray& out = BatchSetCheckTest::swappedOut;
    if (std::rename(out.constData(), (out + "-was").constData()) != 0 ||
        !QFile::link(QFile::decodeName(BatchSetCheckTest::swappedTo), QFile::decodeName(out))) {
        std::_Exit(97);
    }
#endif
}

// The flat sheet's name a link to the tilt sheet's.
void flatLinkedToTilt([[maybe_unused]] BatchTest& fx) {
#ifdef _WIN32
    GTEST_SKIP() << batch::linksOnly;
#else
    writeSet(fx.set("bad"), 1);
    ASSERT_TRUE(QFile::link("bad-tilt.bmp", fx.flatOf("bad")));
#endif
}

// A frame of the set that is a link to where its tilt sheet goes.
void tiltWhereAFrameLinkLeads([[maybe_unused]] BatchTest& fx) {
#ifdef _WIN32
    GTEST_SKIP() << batch::linksOnly;
#else
    writeSet(fx.set("bad"), 1);
    const QString frame = fx.set("bad") + "/frame450.bmp";
    ASSERT_TRUE(QFile::rename(frame, fx.tiltOf("bad")));
    ASSERT_TRUE(QFile::link(fx.tiltOf("bad"), frame));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchSetCheckTest,
    ::testing::Values(
        SetCheckCase{
            "FlatAndTiltOneFile", flatLinkedToTilt, 2,
            "tessarine-assemble: bad: FLAT and TILT name the same file: OUT/bad-flat.bmp\n",
            "2 sets: 1 assembled, 1 failed\n"},
        SetCheckCase{"AnOutputThatIsAFrame", tiltWhereAFrameLinkLeads, 2,
                     "tessarine-assemble: bad: TILT is one of FOLDER's frames: OUT/bad-tilt.bmp\n",
                     "2 sets: 1 assembled, 1 failed\n"},
        // OUTDIR made a link to the set's own folder after the sets were
        // found: the batch holds the OUTDIR it began with, so the sheets go
        // there, not among the frames, and there is nothing to warn of.
        SetCheckCase{"SheetsTheNextListingWouldCount",
                     [](BatchTest& fx) { writeSet(fx.set("bad"), 1); }, 0, "",
                     "2 sets: 2 assembled, 0 failed\n", swapOutdirForTheSet},
        // A sub-folder of the set's folder is not listed with its frames.
        SetCheckCase{"OutdirInsideASetsFolder",
                     [](BatchTest& fx) {
                         writeSet(fx.set("bad"), 1);
                         fx.outDir = fx.set("bad") + "/sheets";
                     },
                     0, "", "2 sets: 2 assembled, 0 failed\n"}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
