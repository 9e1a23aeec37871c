// SPDX-License-Identifier: MIT
#include "platform/shown_name.h"

#include <QDir>
#include <QFile>

namespace {

// Pads to two digits, so byte 0x07 gives \x07 and a digit that follows in the name stays apart
// from the escape.
void appendByte(QString& shown, uchar byte) {
    shown += QStringLiteral("\\x") +
             QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The length of the valid UTF-8 sequence at raw[i], or 0. Overlong forms,
// surrogates and code points past U+10FFFF are not valid.
qsizetype validSequence(const QByteArray& raw, qsizetype i) {
    const auto lead = uchar(raw[i]);
    // Continuation bytes (0x80 to 0xbf) also get 2 here; the next line refuses them, with 0xc0 and
    // 0xc1, which begin only overlong forms.
    const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (lead >= 0x80 && lead < 0xc2) return 0;
    if (lead > 0xf4 || i + length > raw.size()) return 0;
    const QByteArray piece = raw.mid(i, length);
    // Decoding puts U+FFFD in place of malformed bytes, so these encode back differently: the
    // overlong e0 80 80 fails the comparison.
    return QString::fromUtf8(piece).toUtf8() == piece ? length : 0;
}

// On Windows a backslash is never part of a name, only a separator, as '/'
// is: both are shown as the system's separator, and so shown paths read as
// Windows users write them. Elsewhere a backslash is a name's own character,
// shown doubled so that it never passes for an escape.
QString separatorOrBackslash(uchar byte) {
#ifdef Q_OS_WIN
    Q_UNUSED(byte);
    return QStringLiteral("\\");
#else
    return byte == '/' ? QStringLiteral("/") : QStringLiteral("\\\\");
#endif
}

// A path held as text, as the system's bytes: on Windows a lone surrogate of
// a name that is no valid UTF-16 keeps its three-byte form (as the Windows
// implementation's names have it), so it is shown with escapes, not as U+FFFD.
QByteArray systemBytes(const QString& path) {
#ifdef Q_OS_WIN
    QByteArray bytes;
    qsizetype from = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (!QChar::isSurrogate(unit)) continue;
        bytes += path.mid(from, i - from).toUtf8();
        bytes += char(0xe0 | (unit >> 12));
        bytes += char(0x80 | ((unit >> 6) & 0x3f));
        bytes += char(0x80 | (unit & 0x3f));
        from = i + 1;
    }
    return bytes + path.mid(from).toUtf8();
#else
    return QFile::encodeName(path);
#endif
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
            if (byte == '\\' || byte == '/') {
                shown += separatorOrBackslash(byte);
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
    return ofBytes(systemBytes(QDir::toNativeSeparators(path)));
}

bool ShownName::roundTrips(const QByteArray& raw) {
    return QFile::encodeName(QFile::decodeName(raw)) == raw;
}
