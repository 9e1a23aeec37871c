// SPDX-License-Identifier: MIT
#include "input/count_diagnosis.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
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

// A run of digits in a name: name[at, end).
struct Run {
    qsizetype at;
    qsizetype end;
};

// What a reading of a name shares with the other names of its numbering: the
// name with the digits of its number (or numbers) cut out, each cut marked by a
// NUL. Where the cuts fall is part of it: a name holds no NUL, so two different
// readings of one name never give one key. The name is folded once for all its
// readings, and the key is made in one buffer, since most names are read the
// same way.
class KeyMaker {
public:
    void setName(const QString& name) {
        name_ = &name;
        folded_ = name.toCaseFolded();
    }
    const QString& keyOf(std::initializer_list<Run> cuts) {
        key_.truncate(0);
        qsizetype from = 0;
        for (const Run& cut : cuts) {
            appendFolded(from, cut.at);
            key_.append(QChar(0));
            from = cut.end;
        }
        appendFolded(from, name_->size());
        return key_;
    }

private:
    void appendFolded(qsizetype from, qsizetype to) {
        if (folded_.size() != name_->size()) {  // folding changed a length: fold each part
            key_.append(name_->mid(from, to - from).toCaseFolded());
        } else {
            key_.append(QStringView(folded_).mid(from, to - from));
        }
    }

    const QString* name_ = nullptr;
    QString folded_;
    QString key_;
};

// Of two readings, the one whose size is nearest a set's is likelier; ties go
// to the larger.
template <typename Reading>
auto nearness(const Reading& r) {
    return std::make_tuple(std::abs(r.size - frameCount), -r.size);
}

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
            Numbering& n = found[keys.keyOf({{at, end}})];
            if (n.size++ == 0) {
                n.prefixLength = at;
                n.firstName = i;
            }
        });
    }
    const auto rank = [](const Numbering& n) {
        return std::tuple_cat(nearness(n), std::make_tuple(n.firstName, -n.prefixLength));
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
        if (keys.keyOf({{at, end}}) != numbering.key) continue;
        members.push_back({i, name.mid(at, digits).toLongLong(), digits});
    }
    return members;
}

// How wide a numbering writes a number: as wide as the commonest number of
// digits, when most of the numbers that need fewer digits are written that
// wide, with leading zeros; else 0, unpadded. written(m) gives a member's
// number of digits and its value.
template <typename Member, typename Written>
qsizetype paddingOf(const std::vector<Member>& members, Written written) {
    std::map<qsizetype, int> byDigits;
    for (const Member& m : members) ++byDigits[written(m).first];
    const auto commonest = std::max_element(byDigits.begin(), byDigits.end(),
                                            [](auto a, auto b) { return a.second < b.second; });
    const qsizetype width = commonest->first;
    qint64 narrow = 1;
    for (qsizetype i = 1; i < width; ++i) narrow *= 10;
    int padded = 0;
    int unpadded = 0;
    for (const Member& m : members) {
        const auto [digits, value] = written(m);
        if (value >= narrow) continue;
        if (digits == width) ++padded;
        if (digits < width) ++unpadded;
    }
    return padded > unpadded ? width : 0;
}

qsizetype paddingOf(const std::vector<Numbered>& members) {
    return paddingOf(members, [](const Numbered& m) { return std::pair{m.digits, m.value}; });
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

// The names a numbering does not read, in list order.
template <typename Member>
QString outsideTheNumbering(const QStringList& names, const std::vector<Member>& members) {
    std::vector<bool> inside(std::size_t(names.size()), false);
    for (const Member& m : members) inside[std::size_t(m.nameIndex)] = true;
    QStringList named;
    qint64 count = 0;
    for (int i = 0; i < names.size(); ++i) {
        if (inside[std::size_t(i)]) continue;
        if (named.size() < CountDiagnosis::namedAtMost) named.push_back(ShownName::of(names[i]));
        ++count;
    }
    if (count == 0) return {};
    return QStringLiteral("outside the numbering: ") + listed(named, count);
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

    QString outside() const { return outsideTheNumbering(names_, members_); }

private:
    QString number(qint64 value) const {
        return QString::number(value).rightJustified(width_, QLatin1Char('0'));
    }
    QString shown(const Numbered& m) const { return ShownName::of(names_[m.nameIndex]); }

    const QStringList& names_;
    std::vector<Numbered> members_;  // by value, ties in list order
    qsizetype width_;
};

// Renderers that name a frame by two numbers, such as pitch and yaw
// (ship_p3_y7.bmp), write a grid: the first number is the group, the second
// the step within it. One way to read a name as prefix, number, middle,
// number, suffix, with how many names it reads.
struct GridReading {
    QString key;
    qsizetype prefixLength = 0;
    qsizetype middleLength = 0;
    int size = 0;
    int firstName = 0;
    // A grid's two numbers both vary; a name such as shot_0007_v2.bmp is not one.
    qint64 firstGroup = 0;
    qint64 firstStep = 0;
    bool groupsVary = false;
    bool stepsVary = false;
};

qint64 valueOf(const QString& name, Run run) {
    return QStringView(name).mid(run.at, run.end - run.at).toLongLong();
}

// The digit runs of a name that may be numbers, in order.
std::vector<Run> numbersIn(const QString& name) {
    std::vector<Run> runs;
    forEachNumber(name, [&runs](qsizetype at, qsizetype end) { runs.push_back({at, end}); });
    return runs;
}

// The grid reading that most likely is the frame set, chosen as likeliestSet
// chooses; none when no reading varies in both numbers.
std::optional<GridReading> likeliestGrid(const QStringList& names) {
    QHash<QString, GridReading> found;
    KeyMaker keys;
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const std::vector<Run> runs = numbersIn(name);
        if (runs.size() < 2) continue;
        keys.setName(name);
        // Two numbers next to each other, or with one between (a version, a
        // take): a name of many numbers costs a few readings each, not one
        // for every pair.
        for (std::size_t a = 0; a < runs.size(); ++a) {
            for (std::size_t b = a + 1; b < runs.size() && b <= a + 2; ++b) {
                GridReading& g = found[keys.keyOf({runs[a], runs[b]})];
                const qint64 group = valueOf(name, runs[a]);
                const qint64 step = valueOf(name, runs[b]);
                if (g.size++ == 0) {
                    g.prefixLength = runs[a].at;
                    g.middleLength = runs[b].at - runs[a].end;
                    g.firstName = i;
                    g.firstGroup = group;
                    g.firstStep = step;
                }
                g.groupsVary = g.groupsVary || group != g.firstGroup;
                g.stepsVary = g.stepsVary || step != g.firstStep;
            }
        }
    }
    const auto rank = [](const GridReading& g) {
        return std::tuple_cat(nearness(g),
                              std::make_tuple(g.firstName, -g.prefixLength, -g.middleLength));
    };
    std::optional<GridReading> best;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (!it->groupsVary || !it->stepsVary) continue;
        if (!best || rank(*it) < rank(*best) ||
            (rank(*it) == rank(*best) && it.key() < best->key)) {
            best = *it;
            best->key = it.key();
        }
    }
    return best;
}

// One name read by a grid reading.
struct GridMember {
    int nameIndex;
    Run group;
    Run step;
    qint64 groupValue;
    qint64 stepValue;
};

// The end of the run of digits that starts at at, or at when none does.
qsizetype digitsEnd(const QString& name, qsizetype at) {
    qsizetype end = at;
    while (end < name.size() && isDigit(name[end])) ++end;
    return end;
}

std::vector<GridMember> membersOf(const QStringList& names, const GridReading& reading) {
    std::vector<GridMember> members;
    KeyMaker keys;
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const qsizetype at = reading.prefixLength;
        if (at > 0 && at < name.size() && isDigit(name[at - 1])) continue;
        const Run group{at, digitsEnd(name, at)};
        const qsizetype stepAt = group.end + reading.middleLength;
        const Run step{stepAt, digitsEnd(name, stepAt)};
        if (group.end == group.at || step.end == step.at) continue;
        if (group.end - group.at > longestNumber || step.end - step.at > longestNumber) continue;
        keys.setName(name);
        if (keys.keyOf({group, step}) != reading.key) continue;
        members.push_back({i, group, step, valueOf(name, group), valueOf(name, step)});
    }
    return members;
}

class GridFindings {
public:
    GridFindings(const QStringList& names, std::vector<GridMember> members)
        : names_(names), members_(std::move(members)) {
        // Names are made for the places that hold none, as the first name read is written.
        const GridMember& first = members_.front();
        const QString& name = names_[first.nameIndex];
        prefix_ = name.left(first.group.at);
        middle_ = name.mid(first.group.end, first.step.at - first.group.end);
        suffix_ = name.mid(first.step.end);
        groupWidth_ = paddingOf(members_, [](const GridMember& m) {
            return std::pair{m.group.end - m.group.at, m.groupValue};
        });
        stepWidth_ = paddingOf(members_, [](const GridMember& m) {
            return std::pair{m.step.end - m.step.at, m.stepValue};
        });
        // The grid starts at the lowest numbers the names hold, 0 or 1 as renderers count.
        for (const GridMember& m : members_) {
            firstGroup_ = std::min(firstGroup_, m.groupValue);
            firstStep_ = std::min(firstStep_, m.stepValue);
        }
    }

    // The places that hold no name, and the names outside the grid.
    QString grid() const {
        std::vector<int> held(std::size_t(frameCount), 0);
        QStringList outside;
        qint64 outsideCount = 0;
        for (const GridMember& m : members_) {
            if (const auto place = placeOf(m)) {
                ++held[*place];
            } else {
                if (outside.size() < CountDiagnosis::namedAtMost) outside << shown(m);
                ++outsideCount;
            }
        }
        QStringList missing;
        qint64 missingCount = 0;
        for (int place = 0; place < frameCount; ++place) {
            if (held[std::size_t(place)] > 0) continue;
            if (missing.size() < CountDiagnosis::namedAtMost) {
                missing << ShownName::of(
                    nameAt(firstGroup_ + place / groupSize, firstStep_ + place % groupSize));
            }
            ++missingCount;
        }
        QStringList said;
        if (missingCount > 0) {
            said << listed(missing, missingCount) + (missingCount == 1
                                                         ? QStringLiteral(" is missing")
                                                         : QStringLiteral(" are missing"));
        }
        if (outsideCount > 0) {
            said << listed(outside, outsideCount) + (outsideCount == 1
                                                         ? QStringLiteral(" is outside them")
                                                         : QStringLiteral(" are outside them"));
        }
        if (said.isEmpty()) return {};
        return QStringLiteral("%1 to %2 as %3 groups of %4 steps: %5")
            .arg(ShownName::of(nameAt(firstGroup_, firstStep_)),
                 ShownName::of(nameAt(firstGroup_ + groupCount - 1, firstStep_ + groupSize - 1)))
            .arg(groupCount)
            .arg(groupSize)
            .arg(said.join(QStringLiteral(", and ")));
    }

    // Places of the grid that more than one name holds.
    QString heldTwice() const {
        std::vector<const GridMember*> inside;
        for (const GridMember& m : members_) {
            if (placeOf(m)) inside.push_back(&m);
        }
        std::stable_sort(inside.begin(), inside.end(), [this](const auto* a, const auto* b) {
            return *placeOf(*a) < *placeOf(*b);
        });
        QStringList named;
        qint64 count = 0;
        for (std::size_t i = 0; i < inside.size();) {
            std::size_t end = i + 1;
            while (end < inside.size() && *placeOf(*inside[end]) == *placeOf(*inside[i])) ++end;
            if (end - i > 1) {
                if (named.size() < CountDiagnosis::namedAtMost) {
                    QStringList holders;
                    for (std::size_t k = i; k < end; ++k) holders << shown(*inside[k]);
                    named << QStringLiteral("group %1 step %2 (%3)")
                                 .arg(number(inside[i]->groupValue, groupWidth_),
                                      number(inside[i]->stepValue, stepWidth_),
                                      listed(holders, qint64(holders.size())));
                }
                ++count;
            }
            i = end;
        }
        if (count == 0) return {};
        return QStringLiteral("places held more than once: ") + listed(named, count);
    }

    QString outside() const { return outsideTheNumbering(names_, members_); }

private:
    // A member's place in the grid, group by group, or none outside it.
    std::optional<std::size_t> placeOf(const GridMember& m) const {
        const qint64 group = m.groupValue - firstGroup_;
        const qint64 step = m.stepValue - firstStep_;
        if (group >= groupCount || step >= groupSize) return std::nullopt;
        return std::size_t(group * groupSize + step);
    }
    static QString number(qint64 value, qsizetype width) {
        return QString::number(value).rightJustified(width, QLatin1Char('0'));
    }
    QString nameAt(qint64 group, qint64 step) const {
        return prefix_ + number(group, groupWidth_) + middle_ + number(step, stepWidth_) + suffix_;
    }
    QString shown(const GridMember& m) const { return ShownName::of(names_[m.nameIndex]); }

    const QStringList& names_;
    std::vector<GridMember> members_;  // in list order
    QString prefix_;
    QString middle_;
    QString suffix_;
    qsizetype groupWidth_ = 0;
    qsizetype stepWidth_ = 0;
    qint64 firstGroup_ = std::numeric_limits<qint64>::max();
    qint64 firstStep_ = std::numeric_limits<qint64>::max();
};

}  // namespace

QStringList CountDiagnosis::of(const QStringList& names) {
    if (names.size() == frameCount) return {};
    QStringList findings;
    const auto add = [&findings](const auto& f) {
        for (const QString& clause : f) {
            if (!clause.isEmpty()) findings.push_back(clause);
        }
    };
    const std::optional<Numbering> set = likeliestSet(names);
    const std::optional<GridReading> grid = likeliestGrid(names);
    // Names with two numbers are read as a grid when that reads them nearer a
    // set than one number does.
    if (grid && (!set || nearness(*grid) < nearness(*set))) {
        const GridFindings f(names, membersOf(names, *grid));
        add(std::initializer_list<QString>{f.grid(), f.heldTwice(), f.outside()});
    } else if (set) {
        const Findings f(names, membersOf(names, *set));
        add(std::initializer_list<QString>{f.range(), f.heldTwice(), f.outside()});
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
