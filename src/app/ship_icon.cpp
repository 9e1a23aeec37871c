// SPDX-License-Identifier: MIT
#include "app/ship_icon.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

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

void ShipIcon::writePng(const QString& path, int size) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(paint(size))) throw PlatformError(path, writer.errorString());
    AtomicFile::save(path, png);
}
