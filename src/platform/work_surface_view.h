// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class WorkSurface;

// Shows a work surface: its 36x36 image, black until a picture is shown in it.
// It paints what the surface holds whenever it is repainted.
class WorkSurfaceView : public QWidget {
    Q_OBJECT

public:
    explicit WorkSurfaceView(const WorkSurface& surface, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const WorkSurface& surface_;
};
