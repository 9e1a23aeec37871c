// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Loads a picture from a file. The file's content, not its name, decides the
// format. Throws PlatformError with the file and the reason when the file is
// missing, is not a regular file, cannot be read, is cut short, is no picture
// or claims to be larger than a frame may be.
class PictureLoader {
public:
    // A frame larger than this is refused before its pixels are allocated, so a
    // header that lies about its size cannot exhaust memory. Qt's own default
    // differs between versions; ours is fixed.
    static constexpr int allocationLimitMiB = 64;
    // Each side of a frame at most this, judged from the header before anything
    // is decoded or allocated. A frame is rendered for a 36-pixel cell; no
    // render meant for one comes near 4096 pixels a side, and 4096 x 4096 at
    // four bytes a pixel is exactly the allocation limit.
    static constexpr int maxFrameSide = 4096;

    static QImage load(const QString& path);
    // Loads the file name in the folder folderFd holds open, so that it comes
    // from that folder whatever has become of its path; path names it in errors.
    static QImage loadIn(int folderFd, const QString& name, const QString& path);
    // Decodes a picture already read into memory; name stands for the file in errors.
    static QImage loadBytes(const QByteArray& bytes, const QString& name);
};
