// SPDX-License-Identifier: MIT
#include "sheet/draw_error.h"

#include "platform/shown_name.h"

namespace {
QString describe(int frameIndex, const QString& file, const QString& reason) {
    QString where = QStringLiteral("frame %1").arg(frameIndex);
    if (!file.isEmpty()) where += QStringLiteral(" (%1)").arg(ShownName::of(file));
    return where + QStringLiteral(": ") + reason;
}
}  // namespace

DrawError::DrawError(int frameIndex, const QString& file, const QString& reason)
    : std::runtime_error(describe(frameIndex, file, reason).toStdString()),
      frameIndex_(frameIndex),
      file_(file),
      reason_(reason) {}

QString DrawError::message() const { return describe(frameIndex_, file_, reason_); }
