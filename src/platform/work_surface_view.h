// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class WorkSurface;

// Shows a work surface: its 36x36 image, black until a picture is shown in it.
// It paints what the surface holds whenever it is repainted. While it has the
// focus, a dotted frame of alternating white and black pixels runs over its
// outermost pixels, visible on any picture; without the focus it shows the
// image alone. Screen readers see it as a picture.
class WorkSurfaceView : public QWidget {
    Q_OBJECT

public:
    explicit WorkSurfaceView(const WorkSurface& surface, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const WorkSurface& surface_;
};
