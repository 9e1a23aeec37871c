// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <stdexcept>

// What every platform call throws when it cannot do its work: the file it was
// working on and, in plain words, what went wrong.
class PlatformError : public std::runtime_error {
public:
    PlatformError(const QString& file, const QString& reason);

    const QString& file() const { return file_; }
    const QString& reason() const { return reason_; }
    // "file: reason", with the file in native separators; just the reason when there is no file.
    QString message() const;

private:
    QString file_;
    QString reason_;
};
