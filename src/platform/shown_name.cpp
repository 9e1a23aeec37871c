// SPDX-License-Identifier: MIT
#include "platform/shown_name.h"

#include <QDir>
#include <QFile>

namespace {

void appendByte(QString& shown, uchar byte) {
    shown += QStringLiteral("\\x") +
             QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The length of the valid UTF-8 sequence at raw[i], or 0. Overlong forms,
// surrogates and code points past U+10FFFF are not valid.
qsizetype validSequence(const QByteArray& raw, qsizetype i) {
    const auto lead = uchar(raw[i]);
    const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (lead >= 0x80 && lead < 0xc2) return 0;
    if (lead > 0xf4 || i + length > raw.size()) return 0;
    const QByteArray piece = raw.mid(i, length);
    return QString::fromUtf8(piece).toUtf8() == piece ? length : 0;
}

}  // namespace

QString ShownName::ofBytes(const QByteArray& raw) {
    QString shown;
    qsizetype i = 0;
    while (i < raw.size()) {
        const auto byte = uchar(raw[i]);
        const qsizetype length = validSequence(raw, i);
        if (length == 0) {
            appendByte(shown, byte);
            ++i;
            continue;
        }
        if (length == 1) {
            if (byte == '\\') {
                shown += QStringLiteral("\\\\");
            } else if (byte == '\n') {
                shown += QStringLiteral("\\n");
            } else if (byte == '\t') {
                shown += QStringLiteral("\\t");
            } else if (byte < 0x20 || byte == 0x7f) {
                appendByte(shown, byte);
            } else {
                shown += QLatin1Char(char(byte));
            }
        } else {
            const QString piece = QString::fromUtf8(raw.mid(i, length));
            // C1 controls (U+0080 to U+009F) move a terminal as C0 ones do.
            if (piece.size() == 1 && piece[0].unicode() >= 0x80 && piece[0].unicode() <= 0x9f) {
                for (qsizetype k = 0; k < length; ++k) appendByte(shown, uchar(raw[i + k]));
            } else {
                shown += piece;
            }
        }
        i += length;
    }
    return shown;
}

QString ShownName::of(const QString& path) {
    // Escaped with '/' between the parts, so that where '\\' is the
    // separator (Windows, where no name holds one) it is shown as it is.
    return QDir::toNativeSeparators(ofBytes(QFile::encodeName(QDir::fromNativeSeparators(path))));
}

bool ShownName::roundTrips(const QByteArray& raw) {
    return QFile::encodeName(QFile::decodeName(raw)) == raw;
}
