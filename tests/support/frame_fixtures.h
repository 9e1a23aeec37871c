// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <functional>

// Frame fixtures, made in code into temporary folders.
namespace fixtures {

// A frame of one colour per index, easy to tell apart on a sheet: the colour
// encodes the index, so a wrongly placed cell shows which frame landed there.
QColor frameColor(int frameIndex);
QImage solidFrame(int frameIndex, int width = 36, int height = 36);

// Writes image as a 24-bit BMP at path; fails the test when it cannot.
void writeBmp(const QImage& image, const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
// A file's bytes; empty when it cannot be read.
QByteArray readBytes(const QString& path);
// Every entry of a folder by name, hidden ones included.
QStringList folderEntries(const QString& folder);

// Name of frame i in a generated set: "frame000.bmp".
QString frameName(int frameIndex);

// Writes `count` frames (solidFrame by default) into folder; returns their paths.
QStringList writeFrameSet(const QString& folder, int count = 451,
                          const std::function<QImage(int)>& frame = {});

// Name of frame i as a renderer names it by pitch group and yaw step:
// "ship_p3_y7.bmp" for frame 3 * 41 + 7.
QString gridFrameName(int frameIndex);
// Writes the 451 frames (solidFrame) into folder under those names.
void writeGridSet(const QString& folder);

// text, each '/' in it as the system writes a path's separator: how the
// programs show the paths in a message (a backslash on Windows).
QString nativePaths(const QString& text);

// The path of the test program running now, to run a case of it again in a child.
QString thisProgramPath();

// The path of a program built beside the tests (build/bin/NAME, NAME.exe on Windows).
QString programPath(const QString& name);

}  // namespace fixtures
