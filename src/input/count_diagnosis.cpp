// SPDX-License-Identifier: MIT
#include "input/count_diagnosis.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/file_list.h"
#include "platform/shown_name.h"
#include "sheet/sheet_layout.h"

namespace {

// Longer digit runs are no frame numbers (and would not fit in 64 bits).
constexpr qsizetype longestNumber = 18;

bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// One name read as prefix, number, suffix.
struct Numbered {
    int nameIndex;
    qint64 value;
    qsizetype digits;
    bool leadingZero;
};

// A prefix and suffix around a number (letter case ignored, as the listing
// ignores it), with how many names it reads.
struct Numbering {
    QString key;
    qsizetype prefixLength = 0;
    int size = 0;
    int firstName = 0;
};

// Calls found(at, end) for each run of digits short enough to be a number.
template <typename Found>
void forEachNumber(const QString& name, Found found) {
    qsizetype at = 0;
    while (at < name.size()) {
        if (!isDigit(name[at])) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < name.size() && isDigit(name[end])) ++end;
        if (end - at <= longestNumber) found(at, end);
        at = end;
    }
}

// What a reading of a name shares with the other names of its numbering. The
// prefix's length is part of it: a name holds no NUL, so two different splits
// of one name never give one key. The name is folded once for all its
// readings, and the key is made in one buffer, since most names are read the
// same way.
class KeyMaker {
public:
    void setName(const QString& name) {
        name_ = &name;
        folded_ = name.toCaseFolded();
    }
    const QString& keyOf(qsizetype at, qsizetype end) {
        if (folded_.size() != name_->size()) {  // folding changed a length: fold each part
            key_ = name_->left(at).toCaseFolded() + QChar(0) + name_->mid(end).toCaseFolded();
            return key_;
        }
        key_.truncate(0);
        key_.append(QStringView(folded_).left(at));
        key_.append(QChar(0));
        key_.append(QStringView(folded_).mid(end));
        return key_;
    }

private:
    const QString* name_ = nullptr;
    QString folded_;
    QString key_;
};

// The numbering that most likely is the frame set, of every way to read each
// name as prefix, number, suffix: the one whose size is nearest a set's, so
// that a second render in the same folder, or a heap of other files, shows as
// names outside it. Ties go to the larger, then to the one met first in list
// order, then to the number that stands later in the name. None when no two
// names are numbered alike.
std::optional<Numbering> likeliestSet(const QStringList& names) {
    QHash<QString, Numbering> found;
    found.reserve(names.size());
    KeyMaker keys;
    for (int i = 0; i < names.size(); ++i) {
        keys.setName(names[i]);
        forEachNumber(names[i], [&](qsizetype at, qsizetype end) {
            Numbering& n = found[keys.keyOf(at, end)];
            if (n.size++ == 0) {
                n.prefixLength = at;
                n.firstName = i;
            }
        });
    }
    const auto rank = [](const Numbering& n) {
        return std::make_tuple(std::abs(n.size - frameCount), -n.size, n.firstName,
                               -n.prefixLength);
    };
    std::optional<Numbering> best;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (it->size < 2) continue;
        if (!best || rank(*it) < rank(*best) ||
            (rank(*it) == rank(*best) && it.key() < best->key)) {
            best = *it;
            best->key = it.key();
        }
    }
    return best;
}

// The names that numbering reads, with their numbers.
std::vector<Numbered> membersOf(const QStringList& names, const Numbering& numbering) {
    std::vector<Numbered> members;
    const qsizetype at = numbering.prefixLength;
    KeyMaker keys;
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        if (name.size() <= at || !isDigit(name[at]) || (at > 0 && isDigit(name[at - 1]))) continue;
        qsizetype end = at;
        while (end < name.size() && isDigit(name[end])) ++end;
        const qsizetype digits = end - at;
        if (digits > longestNumber) continue;
        keys.setName(name);
        if (keys.keyOf(at, end) != numbering.key) continue;
        members.push_back(
            {i, name.mid(at, digits).toLongLong(), digits, digits > 1 && name[at] == u'0'});
    }
    return members;
}

// How wide the numbering writes its numbers: the commonest number of digits,
// when numbers of that many digits start with a zero; else 0, unpadded.
qsizetype paddingOf(const std::vector<Numbered>& members) {
    std::map<qsizetype, int> byDigits;
    for (const Numbered& m : members) ++byDigits[m.digits];
    const auto commonest = std::max_element(byDigits.begin(), byDigits.end(),
                                            [](auto a, auto b) { return a.second < b.second; });
    const qsizetype digits = commonest->first;
    const bool padded = std::any_of(members.begin(), members.end(), [digits](const Numbered& m) {
        return m.digits == digits && m.leadingZero;
    });
    return padded ? digits : 0;
}

// "a", "a and b", "a, b and c"; past the named ones, "a, b, ... and N more".
QString listed(const QStringList& named, qint64 total) {
    if (total > named.size()) {
        return named.join(QStringLiteral(", ")) +
               QStringLiteral(" and %1 more").arg(total - named.size());
    }
    if (named.size() <= 1) return named.join(QString());
    return named.mid(0, named.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           named.last();
}

QString tooFewOrMany(qint64 difference) {
    return QStringLiteral("%1 too %2")
        .arg(std::abs(difference))
        .arg(difference < 0 ? QStringLiteral("few") : QStringLiteral("many"));
}

class Findings {
public:
    Findings(const QStringList& names, std::vector<Numbered> members)
        : names_(names), members_(std::move(members)), width_(paddingOf(members_)) {
        std::stable_sort(members_.begin(), members_.end(),
                         [](const Numbered& a, const Numbered& b) { return a.value < b.value; });
    }

    // What the numbers from the lowest to the highest say.
    QString range() const {
        const Numbered& first = members_.front();
        const Numbered& last = members_.back();
        if (first.value == last.value) return {};
        QStringList missing;
        qint64 missingCount = 0;
        for (std::size_t i = 1; i < members_.size(); ++i) {
            for (qint64 v = members_[i - 1].value + 1; v < members_[i].value; ++v) {
                if (missing.size() == CountDiagnosis::namedAtMost) {
                    missingCount += members_[i].value - v;
                    break;
                }
                missing.push_back(number(v));
                ++missingCount;
            }
        }
        const qint64 span = last.value - first.value + 1;
        const qint64 difference = span - frameCount;
        const QString ends =
            shown(first) + QStringLiteral(" to ") + shown(last) + QStringLiteral(": ");
        if (missingCount == 0) {
            if (difference == 0) return {};
            return ends + QStringLiteral("none missing between them, but %1 at %2")
                              .arg(tooFewOrMany(difference), std::abs(difference) == 1
                                                                 ? QStringLiteral("an end")
                                                                 : QStringLiteral("the ends"));
        }
        QString text =
            ends + listed(missing, missingCount) +
            (missingCount == 1 ? QStringLiteral(" is missing") : QStringLiteral(" are missing"));
        if (difference != 0) {
            text += QStringLiteral(", and with %1 they would be %2")
                        .arg(missingCount == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                             tooFewOrMany(difference));
        }
        return text;
    }

    // Numbers that more than one name holds, such as ship7 and ship007.
    QString heldTwice() const {
        QStringList named;
        qint64 count = 0;
        for (std::size_t i = 0; i < members_.size();) {
            std::size_t end = i + 1;
            while (end < members_.size() && members_[end].value == members_[i].value) ++end;
            if (end - i > 1) {
                if (named.size() < CountDiagnosis::namedAtMost) {
                    QStringList holders;
                    for (std::size_t k = i; k < end; ++k) holders.push_back(shown(members_[k]));
                    named.push_back(number(members_[i].value) + QStringLiteral(" (") +
                                    listed(holders, qint64(holders.size())) + QLatin1Char(')'));
                }
                ++count;
            }
            i = end;
        }
        if (count == 0) return {};
        return QStringLiteral("numbers held more than once: ") + listed(named, count);
    }

    QString outside() const {
        std::vector<bool> inside(std::size_t(names_.size()), false);
        for (const Numbered& m : members_) inside[std::size_t(m.nameIndex)] = true;
        QStringList named;
        qint64 count = 0;
        for (int i = 0; i < names_.size(); ++i) {
            if (inside[std::size_t(i)]) continue;
            if (named.size() < CountDiagnosis::namedAtMost)
                named.push_back(ShownName::of(names_[i]));
            ++count;
        }
        if (count == 0) return {};
        return QStringLiteral("outside the numbering: ") + listed(named, count);
    }

private:
    QString number(qint64 value) const {
        return QString::number(value).rightJustified(width_, QLatin1Char('0'));
    }
    QString shown(const Numbered& m) const { return ShownName::of(names_[m.nameIndex]); }

    const QStringList& names_;
    std::vector<Numbered> members_;  // by value, ties in list order
    qsizetype width_;
};

}  // namespace

QStringList CountDiagnosis::of(const QStringList& names) {
    if (names.size() == frameCount) return {};
    QStringList findings;
    if (const std::optional<Numbering> set = likeliestSet(names)) {
        const Findings f(names, membersOf(names, *set));
        for (const QString& clause : {f.range(), f.heldTwice(), f.outside()}) {
            if (!clause.isEmpty()) findings.push_back(clause);
        }
    }
    if (names.size() == drawnFrameCount) {
        findings.push_back(QStringLiteral("each of the %1 groups of %2 frames ends with a repeat "
                                          "of its first frame")
                               .arg(groupCount)
                               .arg(groupSize));
    }
    return findings;
}

QString CountDiagnosis::reason(const FileList& list) {
    if (!list.readable()) return QStringLiteral("cannot read the folder");
    QStringList parts{QStringLiteral("holds %1 files matching %2, not %3")
                          .arg(list.count())
                          .arg(framePattern)
                          .arg(frameCount)};
    const QStringList& unlisted = list.unlisted();
    if (!unlisted.isEmpty()) {
        parts.push_back(QStringLiteral("left out, as %1 not valid UTF-8: %2")
                            .arg(unlisted.size() == 1 ? QStringLiteral("its name is")
                                                      : QStringLiteral("their names are"),
                                 unlisted.join(QStringLiteral(", "))));
    }
    parts += of(list.entries());
    return parts.join(QStringLiteral("; "));
}
