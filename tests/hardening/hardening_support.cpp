// SPDX-License-Identifier: MIT
#include "hardening_support.h"

#include <QStringList>

namespace hardening {

// Compares two snapshots in two passes, first over the old entries for those gone or changed, then
// over the new ones for additions, giving one line per difference.
QString differences(const QMap<QByteArray, QByteArray>& before,
                    const QMap<QByteArray, QByteArray>& after) {
    QStringList lines;
    const auto describe = [](const QByteArray& v) {
        // The 5 is the length of "file:", so "file:abc", 8 bytes long, reads as "a file of 3
        // bytes".
        return v.startsWith("file:") ? QStringLiteral("a file of %1 bytes").arg(v.size() - 5)
                                     : QString::fromLocal8Bit(v);
    };
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QString name = QString::fromLocal8Bit(it.key());
        if (!after.contains(it.key())) {
            lines << name + QStringLiteral(": gone");
        } else if (after.value(it.key()) != it.value()) {
            // Whole values are compared, so changed bytes are told even when both sizes read the
            // same.
            lines << name + QStringLiteral(": was ") + describe(it.value()) +
                         QStringLiteral(", now ") + describe(after.value(it.key()));
        }
    }
    // Names in both maps were settled above.
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key())) {
            lines << QString::fromLocal8Bit(it.key()) + QStringLiteral(": new, ") +
                         describe(it.value());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace hardening
