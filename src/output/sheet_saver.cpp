// SPDX-License-Identifier: MIT
#include "output/sheet_saver.h"

#include "output/sheet_format.h"
#include "output/target_clash.h"
#include "platform/atomic_file.h"
#include "platform/bmp_writer.h"
#include "platform/interruption.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"

void SheetSaver::save(const QImage& sheet, const QString& path) { BmpWriter::save(sheet, path); }

namespace {

// The sheet in the format its name asks for; the error names the target.
QByteArray encodedFor(const QImage& sheet, const QString& path) {
    const std::optional<SheetFormat::Kind> kind = SheetFormat::forName(path);
    if (!kind) {
        throw PlatformError(path, QStringLiteral("a sheet is written as .bmp or .png, not .") +
                                      SheetFormat::extension(path));
    }
    try {
        return SheetFormat::encode(sheet, *kind);
    } catch (const PlatformError& e) {
        throw PlatformError(path, e.reason());
    }
}

}  // namespace

void SheetSaver::savePair(
    const QImage& flat, const QString& flatPath, const QImage& tilt, const QString& tiltPath,
    const std::function<void(const QString&)>& notice,
    const std::function<void(const AtomicFile& flat, const AtomicFile& tilt)>& checkTargets,
    int folder) {
    const QByteArray flatBytes = encodedFor(flat, flatPath);
    const QByteArray tiltBytes = encodedFor(tilt, tiltPath);
    AtomicFile flatFile(flatPath, folder);
    AtomicFile tiltFile(tiltPath, folder);
    if (checkTargets) checkTargets(flatFile, tiltFile);
    flatFile.write(flatBytes);
    tiltFile.write(tiltBytes);
    PairCommit::prepareAll({&flatFile, &tiltFile});
    // Both are whole on disk now, under their temporary names; only the two
    // renames remain, and the last look for a signal comes with the signals
    // held until they are done.
    PairCommit::commitAll({&flatFile, &tiltFile}, Interruption::stopIfCaught, notice,
                          TargetClash::throwIfOneEntry);
}
