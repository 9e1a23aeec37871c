#include "platform/atomic_file.h"

#include <QDir>
#include <QFileInfo>

#include "platform/bmp_writer.h"
#include "platform/platform_error.h"

AtomicFile::AtomicFile(const QString& path) : path_(path), file_(path) {
    BmpWriter::checkTarget(path);
    const QFileInfo info(path);
    if (!info.absoluteDir().exists()) {
        throw PlatformError(path, QStringLiteral("the folder does not exist"));
    }
    if (!file_.open(QIODevice::WriteOnly)) throw PlatformError(path, file_.errorString());
}

AtomicFile::~AtomicFile() {
    // Not committed: drop the temporary file and leave the target alone.
    if (file_.isOpen()) file_.cancelWriting();
}

void AtomicFile::write(const QByteArray& bytes) {
    const qint64 written = file_.write(bytes);
    if (written != bytes.size() || !file_.flush()) {
        const QString why = file_.error() != QFileDevice::NoError
                                ? file_.errorString()
                                : QStringLiteral("only %1 of %2 bytes written").arg(written).arg(bytes.size());
        file_.cancelWriting();
        throw PlatformError(path_, why);
    }
}

void AtomicFile::commit() {
    if (!file_.commit()) throw PlatformError(path_, file_.errorString());
}
