// SPDX-License-Identifier: MIT
#include "cli/assemble_command.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <new>
#include <utility>

#include "cli/assemble_options.h"
#include "cli/batch_assembler.h"
#include "cli/command_line.h"
#include "cli/set_assembler.h"
#include "input/frame_check.h"
#include "input/frame_sizes.h"
#include "output/sheet_format.h"
#include "platform/command_help.h"
#include "platform/file_access.h"
#include "platform/file_list.h"
#include "platform/interruption.h"
#include "platform/out_of_memory.h"
#include "platform/pair_commit.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "platform/standard_descriptors.h"
#include "sheet/sheet_layout.h"

namespace {

// Lists the folder as the window's file list does, but held open, so that
// the run reads that one folder to its last frame; names on err each entry
// the listing passed over.
void listFolder(const QString& folder, FileList& list, QTextStream& err) {
    list.setPattern(framePattern);
    list.openFolder(folder);
    for (const CommandLine::PassedOver& p : list.passedOver())
        CommandLine::reportPassedOver(err, p);
}

// Why the folder's listing cannot be assembled, shown with the folder.
QString listingProblem(const QString& folder, const FileList& list) {
    return ShownName::of(folder) + QStringLiteral(": ") + SetAssembler::listingProblem(list);
}

// Lists the folder for a mode that only reads it; false (with the error
// written) when it is no folder or cannot be read.
bool listReadableFolder(const QString& folder, FileList& list, QTextStream& err) {
    if (!CommandLine::isFolder(folder, err)) return false;
    listFolder(folder, list, err);
    if (list.readable()) return true;
    CommandLine::report(err, listingProblem(folder, list));
    return false;
}

// The raw bytes of each positional argument. Positional arguments keep their
// order and are each one whole argument, and every other argument of a
// successful parse (an option, its value, "--") is plain ASCII that decodes
// back to its own bytes: so the first argument in order whose text matches a
// positional one is the one it came from.
QList<QByteArray> rawPositionals(const QStringList& positionals, const QStringList& text,
                                 const QList<QByteArray>& raw) {
    QList<QByteArray> found;
    qsizetype next = 0;
    for (qsizetype i = 1; i < text.size() && next < positionals.size(); ++i) {
        if (text[i] == positionals[next]) {
            found.push_back(raw[i]);
            ++next;
        }
    }
    return found;
}

// A name held as text opens another file than the one meant when its bytes do
// not come back from the text: such an output is refused rather than written
// under another name.
bool refuseUndecodableOutput(const char* role, const QByteArray& raw, QTextStream& err) {
    if (ShownName::roundTrips(raw)) return false;
    CommandLine::report(err, QLatin1String(role) +
                                 QStringLiteral(" is not valid UTF-8, so it cannot be written "
                                                "under its name: ") +
                                 ShownName::ofBytes(raw));
    return true;
}

// A sheet is written as BMP or PNG, as its name says; a name that asks for
// another format is refused rather than written in one it did not ask for.
bool refuseUnknownFormat(const char* role, const QString& path, QTextStream& err) {
    if (SheetFormat::forName(path)) return false;
    CommandLine::report(err,
                        QStringLiteral("%1 ends in .%2, not .bmp or .png: %3")
                            .arg(QLatin1String(role), ShownName::of(SheetFormat::extension(path)),
                                 ShownName::of(path)));
    return true;
}

bool refuseUndecodableInput(const QByteArray& raw, QTextStream& err) {
    if (ShownName::roundTrips(raw)) return false;
    CommandLine::report(err, ShownName::ofBytes(raw) +
                                 QStringLiteral(": the name is not valid UTF-8, so the folder "
                                                "cannot be opened by it"));
    return true;
}

// Closes standard output as GNU tools do at exit, so that a write the stream
// held back and then failed to make is not lost: 0 when all was written, the
// error number otherwise, or -1 when an earlier write failed with no error left
// to tell. Standard output already closed, with nothing written, is no failure.
int closeStandardOutput() {
    const bool pending = FileAccess::standardOutputPending();
    const bool failedBefore = ferror(stdout) != 0;
    errno = 0;
    const bool closeFailed = fclose(stdout) != 0;
    const int error = errno;
    if (failedBefore) return error != 0 ? error : -1;
    if (closeFailed && (pending || error != EBADF)) return error;
    return 0;
}

// Assembles folder into flat and tilt as a batch assembles each set; what the
// set has to tell goes to err.
int assemble(const QString& folder, const QString& flatPath, const QString& tiltPath,
             QTextStream& err, SetAssembler::OtherSizes otherSizes) {
    const SetAssembler::Outcome outcome =
        SetAssembler::assemble({folder, flatPath, tiltPath, otherSizes, CommandLine::reportTo(err),
                                [&folder, &err] { return CommandLine::isFolder(folder, err); }});
    for (const CommandLine::PassedOver& p : outcome.passedOver)
        CommandLine::reportPassedOver(err, p);
    for (const QString& warning : outcome.warnings) CommandLine::report(err, warning);
    // Interrupted: the process ends by the signal, as a shell expects, without a word.
    if (!outcome.ok() && !outcome.interruptedBy && !outcome.problem.isEmpty()) {
        for (const QString& problem : outcome.problem.split(QLatin1Char('\n'))) {
            CommandLine::report(err, outcome.aboutFolder
                                         ? ShownName::of(folder) + QStringLiteral(": ") + problem
                                         : problem);
        }
    }
    return outcome.status;
}

int check(const QString& folder, QTextStream& out, QTextStream& err, FrameSizes::Rule sizeRule) {
    FileList list;
    if (!listReadableFolder(folder, list, err)) return CommandLine::BadInput;
    const FrameCheck::Report report = FrameCheck::checkAll(list, sizeRule);
    if (!FrameCheck::isPossibleShip(report.entryCount)) out << listingProblem(folder, list) << '\n';
    if (!report.sizesOfAll.isEmpty())
        out << ShownName::of(folder) << ": " << report.sizesOfAll << '\n';
    for (const auto& p : report.problems) {
        out << p.message() << '\n';
    }
    if (report.assembles()) {
        out << ShownName::of(folder) << ": would assemble\n";
        return CommandLine::Success;
    }
    out << ShownName::of(folder) << ": would not assemble\n";
    return CommandLine::BadInput;
}

// Prints each entry of folder in frame order with where it lands: "index<TAB>name<TAB>"
// then "flat<TAB>x<TAB>y", "tilt<TAB>x<TAB>y", "skipped", or "extra" past the set.
int list(const QString& folder, QTextStream& out, QTextStream& err) {
    FileList list;
    if (!listReadableFolder(folder, list, err)) return CommandLine::BadInput;
    const QStringList& names = list.entries();
    for (int i = 0; i < names.size(); ++i) {
        // Shown escaped: a tab or newline in a name cannot shift the fields.
        out << i << '\t' << ShownName::of(names[i]) << '\t';
        if (const auto place = PlaceFrame(i)) {
            out << (place->sheet == Sheet::Flat ? "flat" : "tilt") << '\t' << place->x << '\t'
                << place->y << '\n';
        } else {
            out << (i < frameCount ? "skipped" : "extra") << '\n';
        }
    }
    if (FrameCheck::isPossibleShip(list.count())) return CommandLine::Success;
    out.flush();
    CommandLine::report(err, listingProblem(folder, list));
    return CommandLine::BadInput;
}

}  // namespace

AssembleCommand::Result AssembleCommand::run(const QStringList& arguments, QTextStream& out,
                                             QTextStream& err, bool errIsTerminal) {
    QList<QByteArray> raw;
    raw.reserve(arguments.size());
    for (const QString& a : arguments) raw.push_back(QFile::encodeName(a));
    return run(raw, out, err, errIsTerminal);
}

namespace {
AssembleCommand::Result runArguments(const QList<QByteArray>& rawArguments, QTextStream& out,
                                     QTextStream& err, bool errIsTerminal);
}  // namespace

AssembleCommand::Result AssembleCommand::run(const QList<QByteArray>& rawArguments,
                                             QTextStream& out, QTextStream& err,
                                             bool errIsTerminal) {
    // Memory runs out anywhere; it is the system's failure, not the input's.
    try {
        return runArguments(rawArguments, out, err, errIsTerminal);
    } catch (const std::bad_alloc& e) {
        CommandLine::report(err, OutOfMemory::describe(e));
        return Result{CommandLine::SystemError, CommandLine::SystemError};
    }
}

namespace {

using Result = AssembleCommand::Result;
using Mode = AssembleOptions::Mode;

// A command line read by the option table, and where its run writes.
struct Arguments {
    const AssembleOptions& options;
    QStringList positionals;
    // The raw bytes of each positional argument.
    QList<QByteArray> raw;
    QTextStream& out;
    QTextStream& err;
    bool errIsTerminal;

    Result usageError(const QString& message) const {
        CommandLine::report(err, message);
        err << CommandHelp::tryHelp(QLatin1String(CommandLine::programName));
        return Result{CommandLine::UsageError};
    }
};

SetAssembler::OtherSizes otherSizes(const Arguments& a) {
    if (a.options.isSet(QStringLiteral("crop"))) return SetAssembler::OtherSizes::Cropped;
    if (a.options.isSet(QStringLiteral("scale"))) return SetAssembler::OtherSizes::Scaled;
    return SetAssembler::OtherSizes::Refused;
}

Result runAssemble(const Arguments& a) {
    if (a.positionals.size() != 3) return a.usageError(QStringLiteral("expected FOLDER FLAT TILT"));
    if (refuseUndecodableOutput("FLAT", a.raw[1], a.err)) return Result{CommandLine::UsageError};
    if (refuseUndecodableOutput("TILT", a.raw[2], a.err)) return Result{CommandLine::UsageError};
    if (refuseUnknownFormat("FLAT", a.positionals[1], a.err))
        return Result{CommandLine::UsageError};
    if (refuseUnknownFormat("TILT", a.positionals[2], a.err))
        return Result{CommandLine::UsageError};
    if (refuseUndecodableInput(a.raw[0], a.err)) return Result{CommandLine::BadInput};
    return Result{
        assemble(a.positionals[0], a.positionals[1], a.positionals[2], a.err, otherSizes(a))};
}

// --check and --list: one FOLDER, read and reported on, nothing written.
Result runOnOneFolder(
    const Arguments& a, const char* option,
    const std::function<int(const QString&, QTextStream&, QTextStream&)>& command) {
    if (a.positionals.size() != 1) {
        return a.usageError(QLatin1String(option) + QStringLiteral(" takes one FOLDER"));
    }
    if (refuseUndecodableInput(a.raw[0], a.err)) return Result{CommandLine::BadInput};
    return Result{command(a.positionals[0], a.out, a.err)};
}

Result runBatch(const Arguments& a) {
    BatchAssembler::Options batch;
    batch.progress = a.errIsTerminal;
    batch.otherSizes = otherSizes(a);
    if (a.options.isSet(QStringLiteral("format"))) {
        const QString word = a.options.value(QStringLiteral("format"));
        const auto format = SheetFormat::named(word);
        if (!format) {
            return a.usageError(
                QStringLiteral("--format takes bmp or png, not '%1'").arg(ShownName::of(word)));
        }
        batch.format = *format;
    }
    batch.jobs = BatchAssembler::defaultJobs();
    if (a.options.isSet(QStringLiteral("jobs"))) {
        const QString word = a.options.value(QStringLiteral("jobs"));
        bool ok = false;
        batch.jobs = word.toInt(&ok);
        if (!ok || batch.jobs < 1 || batch.jobs > BatchAssembler::maxJobs) {
            return a.usageError(QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'")
                                    .arg(BatchAssembler::maxJobs)
                                    .arg(word));
        }
    }
    if (a.positionals.size() != 2) return a.usageError(QStringLiteral("--batch takes ROOT OUTDIR"));
    if (refuseUndecodableOutput("OUTDIR", a.raw[1], a.err)) return Result{CommandLine::UsageError};
    if (refuseUndecodableInput(a.raw[0], a.err)) return Result{CommandLine::BadInput};
    return Result{BatchAssembler::run(a.positionals[0], a.positionals[1], batch, a.out, a.err)};
}

Result runMode(Mode mode, const Arguments& a) {
    switch (mode) {
        case Mode::Check:
            return runOnOneFolder(a, "--check",
                                  [&a](const QString& folder, QTextStream& out, QTextStream& err) {
                                      // --check --scale judges the frames as --scale draws them.
                                      return check(folder, out, err,
                                                   otherSizes(a) == SetAssembler::OtherSizes::Scaled
                                                       ? FrameSizes::Rule::WholeMultiple
                                                       : FrameSizes::Rule::OneCell);
                                  });
        case Mode::List:
            return runOnOneFolder(a, "--list", list);
        case Mode::Batch:
            return runBatch(a);
        case Mode::Assemble:
            break;
    }
    return runAssemble(a);
}

AssembleCommand::Result runArguments(const QList<QByteArray>& rawArguments, QTextStream& out,
                                     QTextStream& err, bool errIsTerminal) {
    // Decoded as QCoreApplication decodes them; the bytes are kept for the
    // names that do not survive it.
    QStringList arguments;
    arguments.reserve(rawArguments.size());
    for (const QByteArray& a : rawArguments) arguments.push_back(QFile::decodeName(a));
    AssembleOptions options;
    Arguments a{options, {}, {}, out, err, errIsTerminal};
    if (const QString problem = options.parse(arguments); !problem.isEmpty())
        return a.usageError(problem);
    if (options.isSet(QStringLiteral("help"))) {
        out << options.helpText();
        return Result{CommandLine::Success, CommandLine::UsageError};
    }
    if (options.isSet(QStringLiteral("version"))) {
        out << CommandHelp::versionText(QLatin1String(CommandLine::programName));
        return Result{CommandLine::Success, CommandLine::UsageError};
    }
    QString problem;
    const Mode mode = options.mode(problem);
    if (!problem.isEmpty()) return a.usageError(problem);
    a.positionals = options.positionalArguments();
    a.raw = rawPositionals(a.positionals, arguments, rawArguments);
    return runMode(mode, a);
}

}  // namespace

int AssembleCommand::runProgram(int argc, char** argv) {
    if (!StandardDescriptors::openMissing()) return StandardDescriptors::exitStatus;
    // No application object at all: the command needs no event loop, display or
    // plugin folder beside the program, and building QCoreApplication took about
    // half a millisecond of every run.
    QList<QByteArray> arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i) arguments.push_back(QByteArray(argv[i]));
    // A signal does not cut a save short: the pair is put in place whole or not
    // at all, and then the process ends by the signal.
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        Interruption::catchSignals();
        // A write past the file-size limit then fails with EFBIG, which the
        // save reports, removing its temporary files.
        Interruption::ignoreFileSizeSignal();
        // Run unattended, it waits a while for a file that another program
        // (a viewer, a virus scanner) holds open, as for a rival's lock.
        PairCommit::waitForHeldFiles({10'000, 1'000});
    } catch (const PlatformError& e) {
        CommandLine::report(err, e.message());
        return CommandLine::SystemError;
    }
    Result result;
    try {
        result = run(arguments, out, err, FileAccess::standardErrorIsTerminal());
    } catch (const Interruption::Stopped&) {
        // Stopped before anything was written; the signal ends the process below.
        result = Result{CommandLine::BadInput};
    }
    int status = result.status;
    out.flush();
    // Output that never reached its reader (a full disk, a closed pipe) is a
    // failure, whatever the command's own verdict.
    const bool streamFailed = out.status() != QTextStream::Ok;
    const QString streamError = out.device() ? out.device()->errorString() : QString();
    const int closeError = closeStandardOutput();
    if (streamFailed || closeError != 0) {
        CommandLine::report(
            err, QStringLiteral("write error: ") +
                     (closeError > 0 ? PlatformError::systemReason(closeError) : streamError));
        if (status == CommandLine::Success) status = result.outputFailureStatus;
    }
    err.flush();
    if (const int signal = Interruption::caught()) Interruption::endBy(signal);
    return status;
}
