// SPDX-License-Identifier: MIT
#include "input/frame_sizes.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <utility>

#include "platform/shown_name.h"
#include "sheet/draw_error.h"
#include "sheet/sheet_layout.h"

namespace {

QString sizeText(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString cell() { return sizeText(workSurfaceSize); }

QString otherOptions() {
    return QStringLiteral(
               "(--scale shrinks a whole multiple of %1 to %1; --crop keeps only the "
               "top-left %1)")
        .arg(cell());
}

// The lower bound on the width matters for 0x0, which is square and leaves no remainder, and would
// otherwise pass as a multiple.
bool isWholeMultiple(QSize size) {
    return size.width() == size.height() && size.width() >= cellSize &&
           size.width() % cellSize == 0;
}

}  // namespace

QString FrameSizes::Refused::message() const {
    return DrawError::atFrame(frameIndex, path, reason);
}

void FrameSizes::note(int frameIndex, const QString& path, QSize size) {
    noted_.push_back({frameIndex, path, size});
}

// Judges one size by itself. Under WholeMultiple, 72x36 is not square, 50x50 is no multiple, and
// both 72x72 and 108x108 pass; whether the frames agree with each other is left to refused().
QString FrameSizes::reasonFor(QSize size) const {
    const QString pixels = QStringLiteral("%1 pixels, ").arg(sizeText(size));
    if (rule_ == Rule::OneCell) {
        return size == workSurfaceSize ? QString() : pixels + QStringLiteral("not ") + cell();
    }
    if (size.width() != size.height()) return pixels + QStringLiteral("not square");
    if (!isWholeMultiple(size)) return pixels + QStringLiteral("not a whole multiple of ") + cell();
    return {};
}

QSize FrameSizes::setSize() const {
    // Whole multiples are square: a width names each.
    std::map<int, std::pair<int, int>> byWidth;  // how many, and the first
    for (int i = 0; i < noted_.size(); ++i) {
        if (!isWholeMultiple(noted_[i].size)) continue;
        // The pair {0, i} goes in just when a width is first met, so the index stays that of its
        // first frame while the count grows with each further one.
        ++byWidth.try_emplace(noted_[i].size.width(), 0, i).first->second.first;
    }
    // The index is negated so that, of equal counts, the earlier frame compares greater: widths
    // 72, 108, 108, 72 give {2, 0} and {2, -1}, and 72 wins.
    const auto most = std::max_element(byWidth.begin(), byWidth.end(), [](auto a, auto b) {
        return std::pair{a.second.first, -a.second.second} <
               std::pair{b.second.first, -b.second.second};
    });
    return most == byWidth.end() ? QSize() : noted_[most->second.second].size;
}

QList<FrameSizes::Refused> FrameSizes::refused() const {
    QList<Refused> found;
    const QSize drawnAt = rule_ == Rule::WholeMultiple ? setSize() : workSurfaceSize;
    for (const Noted& n : noted_) {
        QString reason = reasonFor(n.size);
        // Under OneCell an empty reason already means the size is the cell's, so this catches
        // frames under WholeMultiple that pass alone but differ from the set: among 72, 72, 108 it
        // refuses the 108.
        if (reason.isEmpty() && n.size != drawnAt) {
            reason = QStringLiteral("%1 pixels, not %2 as the other frames are")
                         .arg(sizeText(n.size), sizeText(drawnAt));
        }
        if (!reason.isEmpty())
            found.push_back({n.frameIndex, n.path, QStringLiteral("is ") + reason});
    }
    if (rule_ == Rule::OneCell && found.size() == 1) found[0].reason += u' ' + otherOptions();
    return found;
}

QString FrameSizes::allRefused() const {
    // One frame is no set to speak of; its refusal is left to refused().
    if (noted_.size() < 2) return {};
    const QSize size = noted_.front().size;
    const QString reason = reasonFor(size);
    // Judging the first size is enough, because a single frame of another size makes the result
    // empty and the caller turns to refused().
    if (reason.isEmpty() || std::any_of(noted_.begin(), noted_.end(),
                                        [size](const Noted& n) { return n.size != size; })) {
        return {};
    }
    QStringList named;
    for (const Noted& n : noted_.mid(0, namedAtMost))
        named << ShownName::of(n.path.mid(n.path.lastIndexOf(u'/') + 1));
    QString text = QStringLiteral("its drawn frames are all ") + reason;
    if (rule_ == Rule::OneCell) text += u' ' + otherOptions();
    text += QStringLiteral(": ");
    if (noted_.size() > namedAtMost) {
        // The count is filled into its own piece before joining, so a file name containing %1 is
        // left as it is. Twelve frames give ten names and "and 2 more".
        return text + named.join(QStringLiteral(", ")) +
               QStringLiteral(" and %1 more").arg(noted_.size() - namedAtMost);
    }
    // At least two names are present here, so both the part before "and" and the part after it are
    // filled.
    return text + QStringList(named.mid(0, named.size() - 1)).join(QStringLiteral(", ")) +
           QStringLiteral(" and ") + named.last();
}
