// SPDX-License-Identifier: MIT
#include "sheet/draw_error.h"

#include "platform/shown_name.h"

// Builds the text that places a failure at its frame, leaving out the file while its name is
// empty; the constructor passes that text to PlatformError.
QString DrawError::atFrame(int frameIndex, const QString& file, const QString& reason) {
    QString where = QStringLiteral("frame %1").arg(frameIndex);
    if (!file.isEmpty()) where += QStringLiteral(" (%1)").arg(ShownName::of(file));
    return where + QStringLiteral(": ") + reason;
}

DrawError::DrawError(int frameIndex, const QString& file, const QString& reason)
    : PlatformError(file, reason, atFrame(frameIndex, file, reason)), frameIndex_(frameIndex) {}
