// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <stdexcept>

// What every platform call throws when it cannot do its work: the file it was
// working on and, in plain words, what went wrong. Errors that know more (the
// frame a Draw was at) derive from it, so one handler takes them all and its
// message() says all they know.
class PlatformError : public std::runtime_error {
public:
    PlatformError(const QString& file, const QString& reason);

    const QString& file() const { return file_; }
    const QString& reason() const { return reason_; }
    // "file: reason", with the file as ShownName shows it; just the reason when
    // there is no file. A derived error gives its own.
    const QString& message() const { return message_; }

    // The system's own words for an errno value, as every message gives them.
    static QString systemReason(int error);

protected:
    // message is what message() and what() give.
    PlatformError(const QString& file, const QString& reason, const QString& message);

private:
    QString file_;
    QString reason_;
    QString message_;
};
