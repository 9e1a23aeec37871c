// SPDX-License-Identifier: MIT
#include "platform/work_surface_view.h"

#include <QPainter>

#include "platform/work_surface.h"

WorkSurfaceView::WorkSurfaceView(const WorkSurface& surface, QWidget* parent)
    : QWidget(parent), surface_(surface) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void WorkSurfaceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(0, 0, surface_.image());
    if (hasFocus()) {
        const QRect edge = rect().adjusted(0, 0, -1, -1);
        p.setPen(QPen(Qt::white, 0));
        p.drawRect(edge);
        QPen dots(Qt::black, 0);
        dots.setDashPattern({1, 1});
        p.setPen(dots);
        p.drawRect(edge);
    }
}
