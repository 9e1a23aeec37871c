// SPDX-License-Identifier: MIT
#include "platform/work_surface_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include "platform/work_surface.h"

namespace {

// Qt offers a plain widget as a client area; the work surface is a picture.
QAccessibleInterface* accessibleWorkSurface(const QString& className, QObject* object) {
    if (className == QLatin1String("WorkSurfaceView") && object && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    }
    return nullptr;
}

}  // namespace

// The view keeps only a reference, so the surface must outlive it. The static initialiser runs
// once per process, so a second view does not install the factory again.
WorkSurfaceView::WorkSurfaceView(const WorkSurface& surface, QWidget* parent)
    : QWidget(parent), surface_(surface) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleWorkSurface);
        return true;
    }();
    (void)factoryInstalled;
    // With this attribute Qt does not clear the background first, so paintEvent() has to cover
    // every pixel itself; its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void WorkSurfaceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(0, 0, surface_.image());
    if (hasFocus()) {
        // A one-pixel outline reaches one pixel past the rectangle's width and height: at 36x36
        // the shrunk 35x35 rectangle covers pixels 0 to 35.
        const QRect edge = rect().adjusted(0, 0, -1, -1);
        p.setPen(QPen(Qt::white, 0));
        p.drawRect(edge);
        // One pixel on, one off: the white outline drawn before shows through the gaps.
        QPen dots(Qt::black, 0);
        dots.setDashPattern({1, 1});
        p.setPen(dots);
        p.drawRect(edge);
    }
}
