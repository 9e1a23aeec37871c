// SPDX-License-Identifier: MIT
#include "support/frame_fixtures.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <vector>

#include "platform/interruption.h"

namespace fixtures {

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
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

QString frameName(int frameIndex) {
    return QStringLiteral("frame%1.bmp").arg(frameIndex, 3, 10, QLatin1Char('0'));
}

QStringList writeFrameSet(const QString& folder, int count,
                          const std::function<QImage(int)>& frame) {
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QLatin1Char('/') + frameName(i);
        writeBmp(frame ? frame(i) : solidFrame(i), path);
        paths.push_back(path);
    }
    return paths;
}

QString programPath(const QString& name) {
    return QStringLiteral(TESSARINE_BIN_DIR) + QLatin1Char('/') + name;
}

pid_t startProgram(const QString& name, const QStringList& args, const QString& outFile,
                   const QString& errFile) {
    const QByteArray program = QFile::encodeName(programPath(name));
    std::vector<QByteArray> bytes{program};
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray outPath = QFile::encodeName(outFile);
    const QByteArray errPath = QFile::encodeName(errFile);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    const sigset_t defaults = Interruption::signalSet();
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, program.constData(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(error, 0) << name.toStdString();
    return error == 0 ? pid : -1;
}

}  // namespace fixtures
