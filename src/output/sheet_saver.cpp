// SPDX-License-Identifier: MIT
#include "output/sheet_saver.h"

#include "output/pair_commit.h"
#include "platform/atomic_file.h"
#include "platform/bmp_writer.h"
#include "platform/interruption.h"

SheetSaver::Interrupted::Interrupted(int signal)
    : std::runtime_error("interrupted by a signal"), signal_(signal) {}

void SheetSaver::save(const QImage& sheet, const QString& path) { BmpWriter::save(sheet, path); }

void SheetSaver::savePair(const QImage& flat, const QString& flatPath, const QImage& tilt,
                          const QString& tiltPath) {
    const QByteArray flatBytes = BmpWriter::encode(flat);
    const QByteArray tiltBytes = BmpWriter::encode(tilt);
    AtomicFile flatFile(flatPath);
    AtomicFile tiltFile(tiltPath);
    flatFile.write(flatBytes);
    tiltFile.write(tiltBytes);
    PairCommit::prepareAll({&flatFile, &tiltFile});
    // Both are whole on disk now, under their temporary names; only the two
    // renames remain, and the last look for a signal comes with the signals
    // held until they are done.
    PairCommit::commitAll({&flatFile, &tiltFile}, [] {
        if (const int signal = Interruption::caught()) throw Interrupted(signal);
    });
}
