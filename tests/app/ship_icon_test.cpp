// SPDX-License-Identifier: MIT
// The painted icon and the tool that writes it.
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "icon/ship_icon.h"
#include "support/app_fixtures.h"
#include "support/frame_fixtures.h"

namespace {

// Checks the icon pictures by reading back what the painter and the icon tool leave behind. The
// icon file is decoded picture by picture into a list, and each entry is held against a fresh
// painting of the same size. The tool runs as a process of its own, so it is judged by its exit
// code and by the file it writes or does not write.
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
    // Used for both axes, so the picture is taken to be square: at 16 pixels the corners are at 0
    // and 15.
    const int last = image.width() - 1;
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << image.width() << "px corner";
    }
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255)
        << image.width() << "px middle";
}

TEST(ShipIcon, TheBuildsIconFileHoldsTheShipAt16_32And48Pixels) {
    QFile file(app_fixtures::builtIconPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QImage> images = readAll(&file);
    const QList<int> sizes = {16, 32, 48};
    // The loop below indexes the pictures by the position of their size, so the counts must agree
    // first.
    ASSERT_EQ(images.size(), sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const int size = sizes[i];
        ASSERT_EQ(images[i].size(), QSize(size, size));
        expectShip(images[i]);
        // Pixel for pixel the painted ship: the pictures pass into the file unchanged.
        EXPECT_EQ(images[i].convertToFormat(QImage::Format_ARGB32), ShipIcon::paint(size))
            << size << "px";
    }
}

TEST(ShipIconTool, WritesAPngOfAnySize) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("ship.png"));
    QProcess tool;
    tool.start(fixtures::programPath(QStringLiteral("tessarine-icon")),
               {QStringLiteral("256"), png});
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
        // The double dash ends the options, so that "-3" arrives as a size and not as an option.
        tool.start(fixtures::programPath(QStringLiteral("tessarine-icon")),
                   {QStringLiteral("--"), QLatin1String(size), png});
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 2) << size;
        // The folder serves all four sizes, so a file left by one would fail the later ones too.
        EXPECT_FALSE(QFile::exists(png)) << size;
    }
}

}  // namespace
