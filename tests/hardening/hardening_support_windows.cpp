// SPDX-License-Identifier: MIT
// The helpers on Windows: a snapshot through Qt, and mounts, which Windows has
// none of in the POSIX sense, that tell why they are not there.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "hardening_support.h"

namespace hardening {

namespace {

const QString noMounts = QStringLiteral("mounting a file system on a folder is POSIX's alone");

void snapshotInto(const QString& folder, const QByteArray& prefix,
                  QMap<QByteArray, QByteArray>& entries) {
    const QFileInfoList list = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : list) {
        const QByteArray key = prefix + info.fileName().toUtf8();
        if (info.isSymLink()) {
            entries[key] = "link:" + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            entries[key] = "folder";
            snapshotInto(info.filePath(), key + '/', entries);
        } else {
            QFile file(info.filePath());
            entries[key] = "file:" + (file.open(QIODevice::ReadOnly) ? file.readAll() : "");
        }
    }
}

}  // namespace

QMap<QByteArray, QByteArray> snapshot(const QString& folder) {
    QMap<QByteArray, QByteArray> entries;
    snapshotInto(folder, QByteArray(), entries);
    return entries;
}

Mount::Mount(const char*, const QString& folder, const char*, unsigned long, const QByteArray&)
    : folder_(folder.toUtf8()), error_(noMounts) {}

Mount::~Mount() = default;

TmpfsMount::TmpfsMount(const QString& folder, qint64) : Mount("tmpfs", folder, "tmpfs", 0, {}) {}

bool TmpfsMount::remountReadOnly() { return false; }

BindMount::BindMount(const QString& from, const QString& onto)
    : Mount(nullptr, onto, nullptr, 0, from.toUtf8()) {}

FatMount::FatMount(const QString& folder, qint64) : folder_(folder.toUtf8()), error_(noMounts) {}

FatMount::~FatMount() = default;

bool createFileRaw(const QByteArray& path, const QByteArray& bytes) {
    // Windows' names are UTF-16: only a name of valid UTF-8 can be made.
    const QString name = QString::fromUtf8(path);
    if (name.toUtf8() != path) return false;
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace hardening
