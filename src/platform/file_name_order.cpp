// SPDX-License-Identifier: MIT
#include "platform/file_name_order.h"

#include <algorithm>

namespace {
// Orders file names by their case-folded text, with digit runs compared as numbers. Folding
// happens once a name, in key(), so sorted() folds nothing while it compares. less() asks
// compareFolded() first and turns to the original spelling only when that returns 0.
bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
}  // namespace

FileNameOrder::Key FileNameOrder::key(const QString& name) { return {name.toCaseFolded(), name}; }

int FileNameOrder::compareFolded(const QString& a, const QString& b) {
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < na && j < nb) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the runs' values without converting: skip leading zeros,
            // then the longer run is larger, then the first differing digit decides.
            qsizetype si = i;
            qsizetype sj = j;
            while (si < na && a[si] == u'0') ++si;
            while (sj < nb && b[sj] == u'0') ++sj;
            qsizetype ei = si;
            qsizetype ej = sj;
            while (ei < na && isDigit(a[ei])) ++ei;
            while (ej < nb && isDigit(b[ej])) ++ej;
            // For ship10 and ship2 the runs are 2 and 1 digits long, so this returns 1. No number
            // is built, so a long run cannot overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k) {
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
            }
            // Equal values may differ in length: past 007 and 7, i moves by 3 and j by 1. A run of
            // zeros alone leaves nothing to compare and counts as 0.
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i].unicode() < b[j].unicode() ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < na) return 1;
    if (j < nb) return -1;
    return 0;
}

QStringList FileNameOrder::sorted(std::vector<Key> keys) {
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return less(a, b); });
    QStringList names;
    names.reserve(qsizetype(keys.size()));
    for (auto& k : keys) names.push_back(std::move(k.name));
    return names;
}

bool FileNameOrder::less(const Key& a, const Key& b) {
    const int c = compareFolded(a.folded, b.folded);
    if (c != 0) return c < 0;
    // Reached for ship007 and ship7: '0' is below '7', so ship007 comes first.
    return a.name < b.name;
}
