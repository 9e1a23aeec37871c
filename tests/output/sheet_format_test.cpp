// SPDX-License-Identifier: MIT
// The format a sheet's name asks for, and the PNG bytes of a sheet.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "output/sheet_format.h"
#include "output/sheet_saver.h"
#include "platform/platform_error.h"
#include "support/qt_printers.h"

namespace {

using Kind = SheetFormat::Kind;

// Pins how a path picks a sheet's format and what encoding then yields. A table of paths goes
// through both extension() and forName(), so the text cut from the name and the format chosen from
// it are checked side by side. A generated picture is then encoded in both formats and decoded
// again, and a pair with one unusable name is offered to the saver.
struct NameCase {
    QString path;
    QString extension;
    std::optional<Kind> kind;
};

TEST(SheetFormatTest, TheExtensionOfTheFilesOwnNameDecides) {
    // No extension at all falls back to Bmp, while an unknown one gives nullopt; "flat." counts as
    // having none. Letter case is kept in the extension but ignored for the kind, as "flat.PnG"
    // shows.
    const std::vector<NameCase> cases = {
        {"flat.bmp", "bmp", Kind::Bmp},
        {"out/FLAT.BMP", "BMP", Kind::Bmp},
        {"flat.png", "png", Kind::Png},
        {"flat.PnG", "PnG", Kind::Png},
        {"sheets.v2/flat.tar.png", "png", Kind::Png},
        {"flat", "", Kind::Bmp},
        {"flat.", "", Kind::Bmp},
        // A dot that begins the name is no extension's, nor is a folder's.
        {".hidden", "", Kind::Bmp},
        {"out/.png", "", Kind::Bmp},
        {"dir.png/flat", "", Kind::Bmp},
        {".hidden.png", "png", Kind::Png},
        {"x.jpg", "jpg", std::nullopt},
        {"x.png.gz", "gz", std::nullopt},
        {"x.bmpx", "bmpx", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(SheetFormat::extension(c.path), c.extension);
        EXPECT_EQ(SheetFormat::forName(c.path), c.kind);
    }
    EXPECT_EQ(SheetFormat::named(QStringLiteral("png")), Kind::Png);
    EXPECT_EQ(SheetFormat::named(QStringLiteral("bmp")), Kind::Bmp);
    EXPECT_EQ(SheetFormat::named(QStringLiteral("jpg")), std::nullopt);
}

// The width passes 256, so red and blue wrap: pixel (300, 10) gets red 44, green 10 and blue 3000
// % 256 = 184. Green needs no wrap, as y stays below 144.
QImage pattern() {
    QImage image(360, 144, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
    }
    return image;
}

TEST(SheetFormatTest, PngHoldsThePixelsAndTheSameImageGivesTheSameBytes) {
    const QImage sheet = pattern();
    const QByteArray png = SheetFormat::encode(sheet, Kind::Png);
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(SheetFormat::encode(sheet, Kind::Png), png);
    // QImage's comparison also looks at the pixel format, so the decoded image is converted to the
    // pattern's own first.
    EXPECT_EQ(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), sheet);
    EXPECT_EQ(QImage::fromData(SheetFormat::encode(sheet, Kind::Bmp), "BMP")
                  .convertToFormat(QImage::Format_RGB32),
              sheet);
}

// A pair with a name that asks for neither format is refused before either
// file is touched.
TEST(SheetFormatTest, APairWithAnUnknownExtensionWritesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    try {
        // The good name comes first: a saver that wrote it before judging the second would leave
        // flat.png behind.
        SheetSaver::savePair(pattern(), dir.filePath(QStringLiteral("flat.png")), pattern(),
                             dir.filePath(QStringLiteral("tilt.jpg")));
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.file(), dir.filePath(QStringLiteral("tilt.jpg")));
        EXPECT_EQ(e.reason(), QStringLiteral("a sheet is written as .bmp or .png, not .jpg"));
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

}  // namespace
