// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "sample/sample_ship.h"
#include "sheet/sheet_layout.h"
#include "support/frame_fixtures.h"
#include "support/program_runs.h"
#include "support/qt_printers.h"

// The built tessarine-assemble run on a root of frame sets, made once, each
// test writing into an output folder of its own.
namespace single {

using Result = runs::Run;

// A command line, the exit status it must end with, and what it must say.
struct ExitCase {
    const char* name;
    QStringList args;
    int exitCode;
    QStringList stdoutHas;  // nothing here: standard output must be empty
    QStringList stderrHas;  // nothing here: standard error must be empty
    bool stdoutToAFullDisk = false;
};

void PrintTo(const ExitCase& c, std::ostream* os);

// The pointer to --help that follows a usage error.
extern const QString usageHint;

class AssembleCliTest : public ::testing::Test {
protected:
    // The frame sets are made once; every test writes into a folder of its own.
    static void SetUpTestSuite() {
        root_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root_->isValid());
        const QString r = root_->path() + QLatin1Char('/');
        fixtures::writeFrameSet(r + QStringLiteral("good"));
        fixtures::writeFrameSet(r + QStringLiteral("-ship"));
        fixtures::writeFrameSet(r + QStringLiteral("short"), 450);
        fixtures::writeFrameSet(r + QStringLiteral("gap"));
        ASSERT_TRUE(QFile::remove(r + QStringLiteral("gap/frame200.bmp")));
        // Named by pitch and yaw, as renderer scripts write them, with one frame gone.
        fixtures::writeGridSet(r + QStringLiteral("pitch-yaw"));
        ASSERT_TRUE(QFile::remove(r + QStringLiteral("pitch-yaw/ship_p3_y7.bmp")));
        fixtures::writeBytes(r + QStringLiteral("existing.bmp"), QByteArray("existing"));
        fixtures::writeFrameSet(r + QStringLiteral("broken"));
        fixtures::writeBytes(r + QStringLiteral("broken/frame300.bmp"), QByteArray("garbage"));
        // Two frames larger than a cell: refused, unless cropped as the window crops them.
        fixtures::writeFrameSet(r + QStringLiteral("large"), 451, [](int i) {
            if (i == 7) return fixtures::solidFrame(i, 40, 40);
            if (i == 300) return fixtures::solidFrame(i, 40, 36);
            return fixtures::solidFrame(i);
        });

        // Several faults at once; the skipped frame 40 is never looked at.
        const QString bad = r + QStringLiteral("bad");
        fixtures::writeFrameSet(bad, 451, [](int i) {
            switch (i) {
                case 100:
                    return fixtures::solidFrame(i, 36, 40);
                case 300:
                    return fixtures::solidFrame(i, 40, 36);
                case 449:
                    return fixtures::solidFrame(i, 40, 40);
                default:
                    return fixtures::solidFrame(i);
            }
        });
        fixtures::writeBytes(bad + QStringLiteral("/frame007.bmp"), QByteArray("no picture"));
        fixtures::writeBytes(bad + QStringLiteral("/frame205.bmp"),
                             fixtures::readBytes(bad + QStringLiteral("/frame205.bmp")).left(200));
        fixtures::writeBytes(bad + QStringLiteral("/frame040.bmp"), QByteArray("no picture"));

        // 453 frames named by their unpadded index: the order is numeric, not by characters.
        ASSERT_TRUE(QDir().mkpath(r + QStringLiteral("numbered")));
        for (int i = 0; i < frameCount + 2; ++i) {
            fixtures::writeBmp(fixtures::solidFrame(i % frameCount),
                               r + QStringLiteral("numbered/f%1.bmp").arg(i));
        }

        SampleShip::writeSet(r + QStringLiteral("ship"));
#ifndef _WIN32
        // POSIX's alone: names that hold a tab or a newline, and symbolic
        // links (Wine 8.0 makes none); the rows that use them skip elsewhere.

        // Names that would break a line of a report, or its fields, unless shown escaped.
        ASSERT_TRUE(QDir().mkpath(r + QStringLiteral("odd-names")));
        for (const char* name : {"a\tb.bmp", "c\nd.bmp", "e\\f.bmp"}) {
            fixtures::writeBytes(r + QStringLiteral("odd-names/") + QLatin1String(name), "x");
        }

        // Frames whose links lead nowhere or round a loop, and a hidden one that
        // leads nowhere; and a full set beside a link that leads nowhere.
        fixtures::writeFrameSet(r + QStringLiteral("links"));
        for (const char* name : {"frame003.bmp", "frame200.bmp"})
            ASSERT_TRUE(QFile::remove(r + QStringLiteral("links/") + QLatin1String(name)));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("gone.bmp"), r + QStringLiteral("links/frame003.bmp")));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("frame200.bmp"), r + QStringLiteral("links/frame200.bmp")));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("gone.bmp"), r + QStringLiteral("links/.ghost.bmp")));
        fixtures::writeFrameSet(r + QStringLiteral("full-and-link"));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("gone.bmp"), r + QStringLiteral("full-and-link/zzz.bmp")));
        ASSERT_TRUE(QFile::link(QStringLiteral("existing.bmp"), r + QStringLiteral("alias.bmp")));
#endif
    }
    static void TearDownTestSuite() { root_.reset(); }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        outName_ = QStringLiteral("out-%1").arg(QString::fromLatin1(info->name()));
        outName_.replace(QLatin1Char('/'), QLatin1Char('-'));
        ASSERT_TRUE(QDir(root()).mkpath(outName_));
#ifndef _WIN32
        // Other ways to reach it: a linked folder, and a link to a file not there yet.
        ASSERT_TRUE(QFile::link(outName_, inRoot(outName_ + QStringLiteral("-alias"))));
        ASSERT_TRUE(QFile::link(outName_ + QStringLiteral("/target.bmp"),
                                inRoot(outName_ + QStringLiteral("-dangling.bmp"))));
#endif
    }

    // Why a row with args cannot run here, or nothing: on Windows, the
    // fixture's links and odd names that it makes only on POSIX.
    static const char* posixOnly(const QStringList& args);

    static QString root() { return root_->path(); }
    // The test's own output folder, relative to root() where the program runs.
    const QString& out() const { return outName_; }
    QString inRoot(const QString& relative) const { return root() + QLatin1Char('/') + relative; }
    QStringList outEntries() const {
        return QDir(inRoot(out()))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Runs the program in root(); OUT and ROOT in an argument stand for the output
    // folder and the absolute root.
    Result run(QStringList args, bool stdoutToAFullDisk = false) const {
        for (QString& a : args) {
            a.replace(QStringLiteral("OUT"), out());
            a.replace(QStringLiteral("ROOT"), root());
        }
        const Result r = runs::runProgram(
            args, {.workingFolder = root(),
                   .outFile = stdoutToAFullDisk ? QStringLiteral("/dev/full") : QString()});
        EXPECT_FALSE(r.crashed) << "signal " << r.signal;
        return r;
    }

    // Runs c's arguments and checks its exit status, what it says and that
    // only a success writes, and then both sheets.
    void expectExit(const ExitCase& c) const;

private:
    static std::unique_ptr<QTemporaryDir> root_;
    QString outName_;
};

// Frames of other sizes than a cell, and --scale: sets made only for these
// tests, so that the others need not write them.
class AssembleCliScaleTest : public AssembleCliTest {
protected:
    static void SetUpTestSuite();
};

}  // namespace single
