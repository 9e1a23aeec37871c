// SPDX-License-Identifier: MIT
#include "app/label_fit.h"

#include <QFontMetrics>
#include <QLabel>

namespace {

// Finds one font size at which a group of texts fits their labels, stepping down from the first
// label's font and measuring each text by fits. The size never goes below this floor.
constexpr qreal smallestPointSize = 6.0;

bool fits(const QLabel& label, const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    const QRect area = label.contentsRect();
    // A framed label indents its text by half an 'x' (QLabel's own rule).
    const int indent = label.indent() >= 0      ? label.indent()
                       : label.frameWidth() > 0 ? metrics.horizontalAdvance(QLatin1Char('x')) / 2
                                                : 0;
    const int width = area.width() - indent - 2 * label.margin();
    if (!label.wordWrap()) {
        return metrics.horizontalAdvance(text) <= width && metrics.height() <= area.height();
    }
    // The height of 100000 leaves the wrapped text room to run down, so its full height is
    // measured; a single word too wide still fails on width.
    const QRect needed = metrics.boundingRect(QRect(0, 0, width, 100000),
                                              int(Qt::TextWordWrap | label.alignment()), text);
    return needed.width() <= width && needed.height() <= area.height() - 2 * label.margin();
}

}  // namespace

void LabelFit::shrinkToFit(const QList<Item>& items) {
    if (items.isEmpty()) return;
    QFont font = items.first().first->font();
    qreal size = font.pointSizeF();
    if (size <= 0) return;  // a pixel-sized font: leave it to the platform
    const auto allFit = [&] {
        for (const auto& [label, text] : items) {
            if (!fits(*label, font, text)) return false;
        }
        return true;
    };
    // From 9 points it tries 8.5, 8 and so on to 6, then stops even if a text is still too big.
    while (!allFit() && size - 0.5 >= smallestPointSize) {
        size -= 0.5;
        font.setPointSizeF(size);
    }
    for (const auto& item : items) item.first->setFont(font);
}
