// SPDX-License-Identifier: MIT
#include "sample/sample_ship.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cmath>
#include <numbers>

#include "platform/bmp_writer.h"
#include "platform/platform_error.h"
#include "sheet/sheet_layout.h"

// Draws a ship for any frame index and saves the numbered set of pictures. The index alone decides
// the picture: its group gives the pitch and the hull's shade, its step in the group the yaw.
// writeSet() makes the folder first, then draws and saves one frame at a time, so a failed save
// ends the run there.
QImage SampleShip::frame(int frameIndex) {
    const int group = frameIndex / groupSize;
    const int step = frameIndex % groupSize;
    const double yaw = 360.0 * step / drawnPerGroup;
    // Pitch from -75 to +75 degrees; the middle group looks straight down.
    const double pitch = (group - flatGroup) * 15.0;
    // Pitch is shown by flattening the height: the middle group gives 1, the outer groups cos 75°,
    // about 0.26.
    const double squash = std::cos(pitch * std::numbers::pi / 180.0);

    QImage image(cellSize, cellSize, QImage::Format_RGB888);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QTransform t;
    // The last call acts on the points first: they are turned, then squashed, then moved to the
    // cell's centre.
    t.translate(18, 18);
    t.scale(1.0, squash);
    t.rotate(yaw);
    p.setTransform(t);

    QPainterPath hull;
    hull.moveTo(0, -15);
    hull.lineTo(5, -2);
    hull.lineTo(13, 9);
    hull.lineTo(4, 7);
    hull.lineTo(0, 12);
    hull.lineTo(-4, 7);
    hull.lineTo(-13, 9);
    hull.lineTo(-5, -2);
    hull.closeSubpath();
    // Runs from 120 in group 0 to 240 in group 10, within a colour channel's 255.
    const int shade = 120 + group * 12;
    p.setPen(QPen(QColor(200, 200, 220), 1));
    p.setBrush(QColor(shade / 2, shade / 2, shade));
    p.drawPath(hull);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 200, 60));
    p.drawEllipse(QPointF(0, -5), 2.5, 3.5);  // cockpit
    p.setBrush(QColor(255, 80, 40));
    p.drawRect(QRectF(-2, 11, 4, 2));  // engine
    p.end();
    return image;
}

QString SampleShip::fileName(int frameIndex) {
    return QStringLiteral("ship%1.bmp").arg(frameIndex, 3, 10, QLatin1Char('0'));
}

void SampleShip::writeSet(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw PlatformError(folder, QStringLiteral("cannot create the folder"));
    for (int i = 0; i < frameCount; ++i) {
        // Index 40 draws frame 0 and 81 draws frame 41, so the closing step is drawn at yaw 0, not
        // 360.
        const int sameAs = i % groupSize == drawnPerGroup ? i - drawnPerGroup : i;
        const QString path = folder + QLatin1Char('/') + fileName(i);
        BmpWriter::save(frame(sameAs), path);
    }
}
