// SPDX-License-Identifier: MIT
#include "cli/batch_report.h"

#include <QTextStream>

#include "cli/command_line.h"

namespace {

// Turns outcomes that arrive in any order into messages in set order. finish() stores each outcome
// under its index and writes the unbroken run of finished sets that starts at next_, so an early
// finisher waits for those before it. close() recounts the stored outcomes for the summary and the
// exit status; it dereferences every slot, so it may run only once every set has been finished.
QString countOf(qsizetype n) {
    return n == 1 ? QStringLiteral("1 set") : QStringLiteral("%1 sets").arg(n);
}

// What a set's failure weighs in the batch's exit status: an output that could
// not be written outranks a failure of the system, which outranks a set's
// outputs refused as the single-folder command refuses its arguments (FLAT and
// TILT one file, an output that is a frame), which outranks bad input.
int weight(int status) {
    switch (status) {
        case CommandLine::Success:
            return 0;
        case CommandLine::UsageError:
            return 2;
        case CommandLine::SystemError:
            return 3;
        case CommandLine::OutputError:
            return 4;
        default:
            return 1;
    }
}

}  // namespace

BatchReport::BatchReport(QStringList names, bool progress, QTextStream& err)
    : names_(std::move(names)),
      outcomes_(std::size_t(names_.size())),
      progress_(progress),
      err_(err) {}

void BatchReport::finish(qsizetype index, SetAssembler::Outcome outcome) {
    if (outcome.interruptedBy) {
        ++interrupted_;
    } else if (outcome.status != CommandLine::Success) {
        ++failed_;
    }
    outcomes_[std::size_t(index)] = std::move(outcome);
    ++done_;
    for (; next_ < names_.size() && outcomes_[std::size_t(next_)]; ++next_) {
        const SetAssembler::Outcome& o = *outcomes_[std::size_t(next_)];
        const bool succeeded = o.status == CommandLine::Success && !o.interruptedBy;
        if (succeeded && o.passedOver.isEmpty() && o.warnings.isEmpty()) continue;
        if (progress_) err_ << "\r\033[K";
        for (const CommandLine::PassedOver& p : o.passedOver)
            CommandLine::reportPassedOver(err_, p);
        for (const QString& warning : o.warnings)
            CommandLine::report(err_, names_[next_] + QStringLiteral(": ") + warning);
        if (succeeded) continue;
        // A line for each problem, each naming the set.
        const QString problem = o.interruptedBy ? QStringLiteral("interrupted") : o.problem;
        for (const QString& line : problem.split(QLatin1Char('\n'))) {
            CommandLine::report(err_, names_[next_] + QStringLiteral(": ") + line);
        }
    }
    if (progress_) {
        err_ << "\rfinished " << done_ << '/' << names_.size() << " sets, " << failed_ << " failed";
        if (interrupted_) err_ << ", " << interrupted_ << " interrupted";
    }
    err_.flush();
}

int BatchReport::close(QTextStream& out) {
    if (progress_) {
        err_ << "\r\033[K";
        err_.flush();
    }
    int status = CommandLine::Success;
    qsizetype failed = 0;
    qsizetype interrupted = 0;
    for (const auto& o : outcomes_) {
        if (o->interruptedBy) {
            ++interrupted;
            continue;
        }
        if (o->status == CommandLine::Success) continue;
        ++failed;
        // Compares weights, not status numbers: 4 followed by 3 ends as 3, since OutputError
        // weighs more.
        if (weight(o->status) > weight(status)) status = o->status;
    }
    out << countOf(names_.size()) << ": " << names_.size() - failed - interrupted << " assembled, "
        << failed << " failed";
    if (interrupted) out << ", " << interrupted << " interrupted";
    out << '\n';
    out.flush();
    return status;
}
