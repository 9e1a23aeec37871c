// SPDX-License-Identifier: MIT
#include "output/target_clash.h"

#include "platform/entry_identity.h"
#include "platform/shown_name.h"

void TargetClash::throwIfOneEntry(PairCommit::Pair& pair) {
    const EntryIdentity first = pair.first();
    const EntryIdentity second = pair.second();
    if (!EntryIdentity::sameFolder(first.folderStatus(), second.folderStatus())) return;
    const auto clash = [&] {
        return TargetClash(pair.secondPath(),
                           QStringLiteral("names the same file as %1: the file system does not "
                                          "tell the two names apart")
                               .arg(ShownName::of(pair.firstPath())));
    };
    if (first.sameAs(second)) throw clash();
    // A missing name that the file system folds onto another would have found it.
    if (first.status() || second.status()) return;
    // Found as the new file itself while it is in place: the very entry.
    // Another file there is a rival's, replaced as usual.
    const bool found = pair.withFirstInPlace([&](const EntryStatus& made) {
        const std::optional<EntryStatus> probed =
            EntryIdentity::lookUp(second.folder(), second.name(), pair.secondPath());
        if (!probed) return false;
        if (EntryIdentity::oneFile(*probed, made)) return true;
        // Numbers made up per spelling, or none: the rule decides by the
        // listing, which now holds the first target's name.
        const EntryIdentity firstNow(first.folder(), first.name(), pair.firstPath());
        const EntryIdentity secondNow(second.folder(), second.name(), pair.secondPath());
        return firstNow.sameAs(secondNow);
    });
    if (found) throw clash();
}
