// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

#include <utility>

class QLabel;

// Keeps fixed-size labels readable: the layout gives each label its exact size,
// and the platform's default font can be larger than the one that layout was
// made for. The font shrinks, never grows, until every text fits its label.
class LabelFit {
public:
    using Item = std::pair<QLabel*, QString>;

    // Gives every label of items one font, the default font or smaller, at which
    // each text fits its label (wrapped when the label wraps).
    static void shrinkToFit(const QList<Item>& items);
};
