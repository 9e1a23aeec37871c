// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// One file written whole or not at all. The bytes go to a temporary file beside
// the target, which takes the target's place only on commit(); until then, and
// whenever anything fails, the target stays as it was and the temporary file is
// removed. Every step throws PlatformError naming the target.
class AtomicFile {
public:
    explicit AtomicFile(const QString& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes all the bytes; a short write is an error.
    void write(const QByteArray& bytes);
    // Puts the file in place of the target.
    void commit();

private:
    QString path_;
    QSaveFile file_;
};
