// SPDX-License-Identifier: MIT
// The painted icon and the tool that writes it.
#include <QBuffer>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/ship_icon.h"
#include "support/frame_fixtures.h"

namespace {

QList<QImage> readAll(QIODevice* device) {
    QImageReader reader(device, "ico");
    QList<QImage> images;
    do {
        const QImage image = reader.read();
        if (image.isNull()) break;
        images.push_back(image);
    } while (reader.jumpToNextImage());
    return images;
}

// A ship on a transparent ground: clear corners, an opaque middle.
void expectShip(const QImage& image) {
    const int last = image.width() - 1;
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << image.width() << "px corner";
    }
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255)
        << image.width() << "px middle";
}

TEST(ShipIcon, TheBuildsIconFileHolds16_32And48Pixels) {
    QFile file(fixtures::programPath(QStringLiteral("tTessarine.ico")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QImage> images = readAll(&file);
    ASSERT_EQ(images.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const int size = ShipIcon::icoSizes()[i];
        EXPECT_EQ(images[i].size(), QSize(size, size));
        expectShip(images[i]);
    }
}

TEST(ShipIcon, EncodesEveryImageItIsGiven) {
    QImage red(20, 20, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    const QImage ship = ShipIcon::paint(64);
    QByteArray ico = ShipIcon::encodeIco({red, ship});
    QBuffer buffer(&ico);
    buffer.open(QIODevice::ReadOnly);
    const QList<QImage> images = readAll(&buffer);
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].convertToFormat(QImage::Format_ARGB32), red);
    EXPECT_EQ(images[1].convertToFormat(QImage::Format_ARGB32), ship);
}

TEST(ShipIconTool, WritesAPngOfAnySize) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("ship.png"));
    QProcess tool;
    tool.start(fixtures::programPath(QStringLiteral("tessarine-icon")),
               {QStringLiteral("--png"), QStringLiteral("256"), png});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QImage image(png);
    ASSERT_EQ(image.size(), QSize(256, 256));
    expectShip(image);
}

TEST(ShipIconTool, RefusesABadSizeAndWritesNothing) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("ship.png"));
    for (const char* size : {"0", "-3", "big", "5000"}) {
        QProcess tool;
        tool.start(fixtures::programPath(QStringLiteral("tessarine-icon")),
                   {QStringLiteral("--png"), QLatin1String(size), png});
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 2) << size;
        EXPECT_FALSE(QFile::exists(png)) << size;
    }
}

}  // namespace
