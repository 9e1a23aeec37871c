// SPDX-License-Identifier: MIT
#include "batch_fixture.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/frame_fixtures.h"

namespace batch {

// Builds frame sets under a temporary root, runs the batch over them in this process and checks
// the sheets it leaves. SetUp makes root and outDir, which the other fixture methods read when
// called, so a test may point outDir elsewhere first. Expected sheets are not stored: the
// single-folder command makes them afresh from the same set.
runs::Run runBatch(int jobs, const QString& root, const QString& outDir,
                   const BatchAssembler::PoolRun& runPool) {
    return runs::capture([&](QTextStream& out, QTextStream& err) {
        BatchAssembler::Options options;
        options.jobs = jobs;
        return BatchAssembler::run(root, outDir, options, out, err, runPool);
    });
}

#ifndef _WIN32
BatchAssembler::PoolRun poolWith(const fixtures::ProcessCalls& calls,
                                 void (*beforeSet)(qsizetype index)) {
    return [calls, beforeSet](int workers, qsizetype items, const ProcessPool::Tasks& tasks) {
        ProcessPool::Tasks wrapped = tasks;
        if (beforeSet) {
            // tasks can be held by reference because the pool runs within this call.
            wrapped.work = [&tasks, beforeSet](qsizetype i) {
                beforeSet(i);
                return tasks.work(i);
            };
        }
        // Stays in force until the pool's run returns, then the earlier calls come back.
        const FileCalls::Replacement processCalls(fixtures::withProcessCalls(calls));
        ProcessPool::run(workers, items, wrapped);
    };
}
#endif

bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 60000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void writeSet(const QString& folder, int setNumber, int count) {
    // The shift wraps round: in set 1, frame 0 has number 37 and frame 414 has number 0. As 37 and
    // 451 share no factor, set numbers 0 to 450 all give different orders.
    fixtures::writeFrameSet(folder, count, [setNumber](int i) {
        return fixtures::solidFrame((i + 37 * setNumber) % 451);
    });
}

void BatchTest::SetUp() {
    ASSERT_TRUE(temp.isValid());
    root = temp.filePath(QStringLiteral("root"));
    outDir = temp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QDir().mkpath(outDir));
}

void BatchTest::addGoodSets(const QStringList& names) {
    // Numbers restart at 0 on each call, so a set added separately needs a number not used here.
    for (qsizetype i = 0; i < names.size(); ++i) writeSet(set(names[i]), int(i));
}

void BatchTest::addSetNamedRaw(const QByteArray& raw, int setNumber, int count) {
    const QString made = set(QStringLiteral("being-made"));
    writeSet(made, setNumber, count);
    const QByteArray target = QFile::encodeName(root) + '/' + raw;
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), target.constData()), 0);
}

std::pair<QByteArray, QByteArray> BatchTest::singleAssembly(const QString& name) {
    QTemporaryDir single;
    const QString flat = single.filePath(QStringLiteral("flat.bmp"));
    const QString tilt = single.filePath(QStringLiteral("tilt.bmp"));
    const runs::Run r = runs::runCommand({set(name), flat, tilt});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return {fixtures::readBytes(flat), fixtures::readBytes(tilt)};
}

void BatchTest::expectAssembledLikeSingle(const QString& name) {
    SCOPED_TRACE(name.toStdString());
    const auto [flat, tilt] = singleAssembly(name);
    // Without this, an empty reference would match an empty sheet.
    ASSERT_FALSE(flat.isEmpty());
    EXPECT_EQ(fixtures::readBytes(flatOf(name)), flat);
    EXPECT_EQ(fixtures::readBytes(tiltOf(name)), tilt);
}

}  // namespace batch
