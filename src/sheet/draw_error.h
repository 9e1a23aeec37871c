// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "platform/platform_error.h"

// Why a Draw stopped: a platform error at a frame, with the frame's index. Its
// message is "frame N (file): reason", or "frame N: reason" before the frame
// has a file.
class DrawError : public PlatformError {
public:
    DrawError(int frameIndex, const QString& file, const QString& reason);

    int frameIndex() const { return frameIndex_; }

    // The message of such an error, for whoever tells of a frame's problem
    // without throwing.
    static QString atFrame(int frameIndex, const QString& file, const QString& reason);

private:
    int frameIndex_;
};
