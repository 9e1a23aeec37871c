// SPDX-License-Identifier: MIT
#include "support/frame_fixtures.h"

#include <QDir>
#include <QFile>

#include <QFileInfo>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fixtures {

// Makes the pictures, files and paths that tests work with. frameColor() turns an index into a
// colour, solidFrame() fills an image with it, and writeFrameSet() and writeGridSet() save such
// images under numbered names through writeBmp(). The writers check themselves with ASSERT macros,
// which end only the helper, so the calling test runs on after a failure. Frame 450 gets the
// colour (190, 226, 55).
QColor frameColor(int frameIndex) {
    // Distinct for every index 0..450 and never black.
    return QColor(40 + (frameIndex * 7) % 200, 1 + frameIndex / 2, 255 - (frameIndex % 41) * 5);
}

QImage solidFrame(int frameIndex, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(frameColor(frameIndex));
    return image;
}

void writeBmp(const QImage& image, const QString& path) {
    // Only images without alpha are turned into 24-bit RGB; one with an alpha channel is saved in
    // its own format.
    QImage rgb = image.hasAlphaChannel() ? image : image.convertToFormat(QImage::Format_RGB888);
    ASSERT_TRUE(rgb.save(path, "BMP")) << path.toStdString();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    // A file that cannot be opened and an empty file both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList folderEntries(const QString& folder) {
    // Hidden and System bring in dot files and special files, so leftovers of that kind show up
    // too.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

QString frameName(int frameIndex) {
    // Three digits keep name order and frame order the same up to 999: frame009.bmp sorts before
    // frame010.bmp.
    return QStringLiteral("frame%1.bmp").arg(frameIndex, 3, 10, QLatin1Char('0'));
}

QStringList writeFrameSet(const QString& folder, int count,
                          const std::function<QImage(int)>& frame) {
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QLatin1Char('/') + frameName(i);
        // An empty function means solid frames.
        writeBmp(frame ? frame(i) : solidFrame(i), path);
        paths.push_back(path);
    }
    return paths;
}

QString gridFrameName(int frameIndex) {
    // Frame 41 is ship_p1_y0.bmp and frame 450 is ship_p10_y40.bmp. Without padding, sorting by
    // plain text puts p10 before p2.
    return QStringLiteral("ship_p%1_y%2.bmp").arg(frameIndex / 41).arg(frameIndex % 41);
}

void writeGridSet(const QString& folder) {
    QDir().mkpath(folder);
    // 451 is 11 times 41, so p0 to p10 each get a full y0 to y40.
    for (int i = 0; i < 451; ++i) {
        writeBmp(solidFrame(i), folder + QLatin1Char('/') + gridFrameName(i));
    }
}

QString nativePaths(const QString& text) { return QDir::toNativeSeparators(text); }

QString thisProgramPath() {
#ifdef _WIN32
    // Windows has no /proc: the module's own name.
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    return QDir::fromNativeSeparators(QString::fromWCharArray(path, int(length)));
#else
    // Resolves the link to the program's real file.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
}

QString programPath(const QString& name) {
#ifdef _WIN32
    // On Windows a program's file name ends in .exe.
    return QStringLiteral(TESSARINE_BIN_DIR) + QLatin1Char('/') + name + QStringLiteral(".exe");
#else
    return QStringLiteral(TESSARINE_BIN_DIR) + QLatin1Char('/') + name;
#endif
}

}  // namespace fixtures
