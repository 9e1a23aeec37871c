// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <stdexcept>

// Why a Draw stopped: the frame it was at, that frame's file and the reason.
class DrawError : public std::runtime_error {
public:
    DrawError(int frameIndex, const QString& file, const QString& reason);

    int frameIndex() const { return frameIndex_; }
    const QString& file() const { return file_; }
    const QString& reason() const { return reason_; }
    // "frame N (file): reason", or "frame N: reason" before the frame has a file.
    QString message() const;

private:
    int frameIndex_;
    QString file_;
    QString reason_;
};
