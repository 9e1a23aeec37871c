// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>

// PNG bytes for an 8-bit indexed image, made here from the pixels alone: no
// library's compressor, version or defaults take part, so one image gives the
// same file on every system. The compression is deflate with its fixed codes,
// finding only runs and repeats of the row above, which is all a picture of
// flat colours needs.
class IndexedPng {
public:
    // image is QImage::Format_Indexed8; its colour table is the palette.
    static QByteArray encode(const QImage& image);
};
