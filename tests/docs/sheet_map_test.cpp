// SPDX-License-Identifier: MIT
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include "docs/sheet_map.h"

namespace {

const QString committedMap = QStringLiteral(TESSARINE_SOURCE_DIR "/docs/sheet-map.png");

QImage decoded(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

// The picture in docs/ is the one the layout gives now, pixel for pixel. When
// this fails after a change of the map, write it again:
// build/bin/tessarine-sheet-map docs/sheet-map.png
TEST(SheetMap, TheCommittedPictureIsTheOneTheCodeMakes) {
    QFile file(committedMap);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << committedMap.toStdString();
    const QImage committed = decoded(file.readAll());
    ASSERT_FALSE(committed.isNull());
    const QImage made = decoded(SheetMap::png());
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(committed.size(), made.size());
    EXPECT_TRUE(committed.convertToFormat(QImage::Format_RGB32) ==
                SheetMap::paint().convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(made.convertToFormat(QImage::Format_RGB32) ==
                SheetMap::paint().convertToFormat(QImage::Format_RGB32));
}

}  // namespace
