// SPDX-License-Identifier: MIT
#include "output/output_names.h"

#include <QHash>

#include "platform/entry_identity.h"
#include "platform/shown_name.h"

namespace {

// For each set, why its sheets would replace an earlier set's in folder, which
// tells letter case apart as apart says.
QStringList judged(const QString& folder, std::optional<bool> apart,
                   const QList<OutputNames::Set>& sets) {
    QStringList problems(sets.size());
    // Just a definite yes skips the comparison; an unknown answer is compared like a no and
    // differs only in the wording of why.
    if (apart.value_or(false)) return problems;
    const QString why = apart ? QStringLiteral("the folder does not tell letter case apart")
                              : QStringLiteral("the folder may not tell letter case apart");
    struct Owner {
        qsizetype set;
        QString output;
    };
    QHash<QString, Owner> owners;  // each folded name, and the first set that writes it
    for (qsizetype i = 0; i < sets.size(); ++i) {
        for (const QString& output : sets[i].outputs) {
            // The set's own names enter owners after this loop, so a clash is always with an
            // earlier set, not between two outputs of the same set.
            const auto earlier = owners.constFind(EntryIdentity::folded(output));
            if (earlier == owners.constEnd()) continue;
            // All four texts are filled in by one arg call, so a %2 inside a file or set name is
            // not taken for a place to fill.
            problems[i] = QStringLiteral("%1: is the same file as %2, set %3's: %4")
                              .arg(ShownName::of(folder + QLatin1Char('/') + output),
                                   ShownName::of(earlier->output), sets[earlier->set].name, why);
            break;
        }
        // A refused set claims no names: if the second set is refused over one output, a third may
        // still use the second's other output.
        if (!problems[i].isEmpty()) continue;
        for (const QString& output : sets[i].outputs)
            owners.insert(EntryIdentity::folded(output), {i, output});
    }
    return problems;
}

}  // namespace

std::optional<bool> OutputNames::tellsCaseApart(const QString& folder) {
    return EntryIdentity::tellsCaseApart(folder);
}

std::optional<bool> OutputNames::tellsCaseApart(const QString& folder, int folderFd) {
    return EntryIdentity::tellsCaseApart(folderFd, folder);
}

QStringList OutputNames::replacingEarlier(const QString& folder, const QList<Set>& sets) {
    // The folder is probed before any names are compared, even for a single set, and an error from
    // the probe leaves no list at all.
    return judged(folder, tellsCaseApart(folder), sets);
}

QStringList OutputNames::replacingEarlier(const QString& folder, int folderFd,
                                          const QList<Set>& sets) {
    return judged(folder, tellsCaseApart(folder, folderFd), sets);
}
