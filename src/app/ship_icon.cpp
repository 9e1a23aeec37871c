// SPDX-License-Identifier: MIT
#include "app/ship_icon.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include "platform/atomic_file.h"
#include "platform/platform_error.h"

namespace {

// The design space: 48 units square, the ship's nose at the top.
constexpr double designSize = 48.0;

QPainterPath hullPath() {
    QPainterPath hull;
    hull.moveTo(24, 3);
    hull.cubicTo(27, 9, 29, 16, 29, 24);
    hull.lineTo(43, 35);
    hull.lineTo(43, 40);
    hull.lineTo(29, 36);
    hull.lineTo(27, 43);
    hull.lineTo(21, 43);
    hull.lineTo(19, 36);
    hull.lineTo(5, 40);
    hull.lineTo(5, 35);
    hull.lineTo(19, 24);
    hull.cubicTo(19, 16, 21, 9, 24, 3);
    hull.closeSubpath();
    return hull;
}

}  // namespace

QImage ShipIcon::paint(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / designSize, size / designSize);

    // The outline must stay visible on dark and light task bars alike, so it is
    // thicker at small sizes, where a thin line would vanish.
    const double outline = size <= 16 ? 3.5 : size <= 32 ? 2.5 : 2.0;

    // Engine flames first, so the hull covers their roots.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 140, 30));
    p.drawEllipse(QRectF(21, 40, 6, 7));
    p.setBrush(QColor(255, 230, 120));
    p.drawEllipse(QRectF(22.5, 40, 3, 4));

    p.setPen(QPen(QColor(20, 24, 36), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QLinearGradient steel(QPointF(5, 0), QPointF(43, 0));
    steel.setColorAt(0.0, QColor(110, 120, 150));
    steel.setColorAt(0.5, QColor(215, 222, 240));
    steel.setColorAt(1.0, QColor(110, 120, 150));
    p.setBrush(steel);
    p.drawPath(hullPath());

    // Wing stripes, dropped at 16 pixels where they would only blur the wings.
    if (size > 16) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 40));
        QPainterPath stripes;
        stripes.moveTo(9, 35.5);
        stripes.lineTo(17, 29.5);
        stripes.lineTo(17, 33);
        stripes.lineTo(9, 38);
        stripes.closeSubpath();
        stripes.moveTo(39, 35.5);
        stripes.lineTo(31, 29.5);
        stripes.lineTo(31, 33);
        stripes.lineTo(39, 38);
        stripes.closeSubpath();
        p.drawPath(stripes);
    }

    p.setPen(QPen(QColor(20, 24, 36), outline * 0.6));
    p.setBrush(QColor(60, 200, 255));
    p.drawEllipse(QRectF(21, 13, 6, 10));  // cockpit
    p.end();
    return image;
}

QByteArray ShipIcon::encodeIco(const QList<QImage>& images) {
    // Qt's ico plugin writes one image per file, so each size is encoded on its
    // own and the single-image files are merged under one directory.
    constexpr int headerSize = 6;
    constexpr int entrySize = 16;
    QList<QByteArray> entries;
    QList<QByteArray> bodies;
    for (const QImage& image : images) {
        QByteArray single;
        QBuffer buffer(&single);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "ico");
        if (!writer.write(image)) {
            throw PlatformError(QString(), QStringLiteral("cannot encode a %1x%2 icon: %3")
                                               .arg(image.width())
                                               .arg(image.height())
                                               .arg(writer.errorString()));
        }
        if (single.size() < headerSize + entrySize ||
            qFromLittleEndian<quint16>(single.constData() + 4) != 1) {
            throw PlatformError(QString(), QStringLiteral("the ico plugin wrote no single image"));
        }
        entries.push_back(single.mid(headerSize, entrySize));
        bodies.push_back(single.mid(headerSize + entrySize));
    }

    QByteArray ico(headerSize, '\0');
    qToLittleEndian<quint16>(1, ico.data() + 2);  // type: icon
    qToLittleEndian<quint16>(quint16(images.size()), ico.data() + 4);
    quint32 offset = quint32(headerSize + entrySize * images.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QByteArray entry = entries[i];
        qToLittleEndian<quint32>(quint32(bodies[i].size()), entry.data() + 8);
        qToLittleEndian<quint32>(offset, entry.data() + 12);
        offset += quint32(bodies[i].size());
        ico += entry;
    }
    for (const QByteArray& body : bodies) ico += body;
    return ico;
}

void ShipIcon::writeIco(const QString& path, const QList<int>& sizes) {
    QList<QImage> images;
    for (int size : sizes) images.push_back(paint(size));
    AtomicFile::save(path, encodeIco(images));
}

void ShipIcon::writePng(const QString& path, int size) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(paint(size))) throw PlatformError(path, writer.errorString());
    AtomicFile::save(path, png);
}
