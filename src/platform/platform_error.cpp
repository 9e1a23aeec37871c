// SPDX-License-Identifier: MIT
#include "platform/platform_error.h"

#include "platform/shown_name.h"

namespace {
QString joined(const QString& file, const QString& reason) {
    if (file.isEmpty()) return reason;
    return ShownName::of(file) + QStringLiteral(": ") + reason;
}
}  // namespace

PlatformError::PlatformError(const QString& file, const QString& reason)
    : std::runtime_error(joined(file, reason).toStdString()), file_(file), reason_(reason) {}

QString PlatformError::message() const { return joined(file_, reason_); }
