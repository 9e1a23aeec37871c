// SPDX-License-Identifier: MIT
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "platform/bmp_writer.h"
#include "platform/platform_error.h"

AtomicFile::AtomicFile(const QString& path) : path_(path), file_(path) {
    BmpWriter::checkTarget(path);
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.exists()) throw PlatformError(path, QStringLiteral("the folder does not exist"));
    if (!folder.isDir()) {
        throw PlatformError(
            path, QDir::toNativeSeparators(folder.filePath()) + QStringLiteral(" is not a folder"));
    }
#ifdef Q_OS_UNIX
    // QSaveFile may write to an unnamed temporary file and name it only on
    // commit: as the target, or, when the target exists, as the target's name
    // and 7 characters more, renamed over it. A name too long for that would
    // fail only then, after the other file of a pair has taken its place; so it
    // is refused before anything is written.
    const long nameMax = pathconf(QFile::encodeName(folder.filePath()).constData(), _PC_NAME_MAX);
    const qsizetype length = QFile::encodeName(QFileInfo(path).fileName()).size();
    const qsizetype allowed = QFileInfo::exists(path) ? nameMax - 7 : nameMax;
    if (nameMax > 0 && length > allowed) {
        throw PlatformError(path, QStringLiteral("File name too long: %1 bytes, where %2 can be "
                                                 "written")
                                      .arg(length)
                                      .arg(allowed));
    }
#endif
    if (!file_.open(QIODevice::WriteOnly)) throw PlatformError(path, file_.errorString());
}

AtomicFile::~AtomicFile() {
    // Not committed: drop the temporary file and leave the target alone.
    if (file_.isOpen()) file_.cancelWriting();
}

void AtomicFile::write(const QByteArray& bytes) {
    // A short write gives no reason; the next attempt fails with the system's
    // own (a full disk, a file size limit).
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file_.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) break;
        written += n;
    }
    if (written != bytes.size() || !file_.flush()) {
        const QString why =
            file_.error() != QFileDevice::NoError
                ? file_.errorString()
                : QStringLiteral("only %1 of %2 bytes written").arg(written).arg(bytes.size());
        file_.cancelWriting();
        throw PlatformError(path_, why);
    }
}

void AtomicFile::commit() {
    if (!file_.commit()) throw PlatformError(path_, file_.errorString());
}
