// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <optional>
#include <vector>

#include "cli/set_assembler.h"

class QTextStream;

// What a batch tells: each set that failed or was interrupted, after the
// entries its listing passed over and its warnings (for any set), on err in the order of the sets
// whatever the order they finish in, a progress line while err is a terminal ("finished 7/20 sets,
// 1 failed", and how many were interrupted once any was), and one summary line at the end. Every
// set is finished exactly once.
class BatchReport {
public:
    // names: the sets' names as they are shown (ShownName), in set order.
    BatchReport(QStringList names, bool progress, QTextStream& err);

    qsizetype size() const { return names_.size(); }

    // Set index is done: its outcome is written as soon as every set before it is.
    void finish(qsizetype index, SetAssembler::Outcome outcome);

    // Clears the progress line and writes the summary, with the interrupted
    // count when any set was interrupted. Returns the exit status: 0 when every
    // set was assembled, 3 when any set's output could not be written, else 4
    // when any set failed on the system, else 2 when any set's outputs were
    // refused as the single-folder command refuses its arguments, else 1 when
    // any set failed on its input. Interrupted sets count as none of them.
    int close(QTextStream& out);

private:
    QStringList names_;
    std::vector<std::optional<SetAssembler::Outcome>> outcomes_;
    bool progress_;
    QTextStream& err_;
    qsizetype next_ = 0;  // the first set not yet written
    qsizetype done_ = 0;  // finished in any way, and of those:
    qsizetype failed_ = 0;
    qsizetype interrupted_ = 0;
};
