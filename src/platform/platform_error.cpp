// SPDX-License-Identifier: MIT
#include "platform/platform_error.h"

#include "platform/shown_name.h"

#include <cerrno>
#include <cstring>

namespace {
QString joined(const QString& file, const QString& reason) {
    if (file.isEmpty()) return reason;
    // Only the message carries the shown form of the name; file() still returns it exactly as the
    // caller passed it.
    return ShownName::of(file) + QStringLiteral(": ") + reason;
}
}  // namespace

PlatformError::PlatformError(const QString& file, const QString& reason)
    : PlatformError(file, reason, joined(file, reason)) {}

// The base class keeps the text as UTF-8 whatever the locale, so what() and message() say the same
// in two encodings.
PlatformError::PlatformError(const QString& file, const QString& reason, const QString& message)
    : std::runtime_error(message.toStdString()), file_(file), reason_(reason), message_(message) {}

QString PlatformError::systemReason(int error) {
#ifdef _WIN32
    // The Windows implementation's sharing violation, which the C runtime
    // words as "Resource device".
    if (error == EBUSY) return QStringLiteral("another program holds the file open");
#endif
    // strerror answers in the locale's encoding and may reuse its buffer on the next call, so the
    // words are copied into a QString at once.
    return QString::fromLocal8Bit(std::strerror(error));
}
