// SPDX-License-Identifier: MIT
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include "docs/indexed_png.h"
#include "docs/sheet_map.h"

namespace {

const QString committedMap = QStringLiteral(TESSARINE_SOURCE_DIR "/docs/sheet-map.png");

QImage decoded(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

// The picture in docs/ is the one the layout gives now. When this fails after
// a change of the map, write it again: build/bin/tessarine-sheet-map docs/sheet-map.png
TEST(SheetMap, TheCommittedPictureIsTheOneTheCodeMakes) {
    QFile file(committedMap);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << committedMap.toStdString();
    EXPECT_TRUE(file.readAll() == IndexedPng::encode(SheetMap::paint()));
}

// The encoder's own compression, read back by another decoder, gives every pixel.
TEST(SheetMap, ItsPngDecodesToTheSamePixels) {
    const QImage map = SheetMap::paint();
    const QImage back = decoded(IndexedPng::encode(map));
    ASSERT_FALSE(back.isNull());
    EXPECT_TRUE(back.convertToFormat(QImage::Format_RGB32) ==
                map.convertToFormat(QImage::Format_RGB32));
}

// Long runs, repeated rows, a run longer than a match, and bytes that repeat nothing.
TEST(IndexedPng, RoundTripsPicturesOfEveryKind) {
    QImage image(700, 40, QImage::Format_Indexed8);
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i) palette.push_back(qRgb(i, 255 - i, (i * 7) % 256));
    image.setColorTable(palette);
    image.fill(3);
    for (int y = 10; y < 40; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, uint(y < 20 ? (x * 31 + y) % 256 : (x / 5) % 256));
        }
    }
    const QImage back = decoded(IndexedPng::encode(image));
    ASSERT_FALSE(back.isNull());
    EXPECT_TRUE(back.convertToFormat(QImage::Format_RGB32) ==
                image.convertToFormat(QImage::Format_RGB32));
}

}  // namespace
