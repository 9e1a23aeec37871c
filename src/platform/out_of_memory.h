// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <new>

// Memory that could not be had for a sheet, a surface or a picture: the
// system's failure, never the input's, so it is a bad_alloc that says what
// was being allocated. Every front-end tells any bad_alloc by describe().
class OutOfMemory : public std::bad_alloc {
public:
    // what: "a 360x1440 sheet", "a 36x36 surface".
    explicit OutOfMemory(const QString& what);
    const char* what() const noexcept override;

    // "out of memory", with what could not be allocated when it is known.
    static QString describe(const std::bad_alloc& e);

private:
    QString what_;
    QByteArray message_;
};
