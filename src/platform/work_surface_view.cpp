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
}
