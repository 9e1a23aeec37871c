// SPDX-License-Identifier: MIT
#include "cli/assemble_command.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include "cli/batch_assembler.h"
#include "cli/command_line.h"
#include "cli/set_assembler.h"
#include "input/frame_check.h"
#include "output/output_rules.h"
#include "output/sheet_format.h"
#include "platform/file_access.h"
#include "platform/file_list.h"
#include "platform/interruption.h"
#include "platform/option_check.h"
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

// Words wrapped to lines of at most 79 columns, paragraph by paragraph.
QString wrapped(const QString& text) {
    constexpr qsizetype width = 79;
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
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

// Assembles folder into flat and tilt; errors go to err.
int assemble(const QString& folder, const QString& flatPath, const QString& tiltPath,
             QTextStream& err, SetAssembler::OtherSizes otherSizes) {
    try {
        if (OutputRules::sameFile(flatPath, tiltPath)) {
            CommandLine::report(err, QStringLiteral("FLAT and TILT name the same file: ") +
                                         ShownName::of(flatPath));
            return CommandLine::UsageError;
        }
    } catch (const PlatformError& e) {
        CommandLine::report(err, e.message());
        return CommandLine::OutputError;
    }
    if (!CommandLine::isFolder(folder, err)) return CommandLine::BadInput;
    FileList list;
    listFolder(folder, list, err);
    try {
        const OutputRules rules(list);
        for (const auto& [role, path] :
             {std::pair{"FLAT", &flatPath}, std::pair{"TILT", &tiltPath}}) {
            if (rules.isFrame(*path)) {
                CommandLine::report(err, QLatin1String(role) +
                                             QStringLiteral(" is one of FOLDER's frames: ") +
                                             ShownName::of(*path));
                return CommandLine::UsageError;
            }
            if (rules.isListedNext(*path)) {
                CommandLine::report(err, QStringLiteral("warning: %1 is in FOLDER and matches %2, "
                                                        "so the next listing of FOLDER counts it "
                                                        "as a frame")
                                             .arg(ShownName::of(*path), framePattern));
            }
        }
    } catch (const PlatformError& e) {
        CommandLine::report(err, e.message());
        return CommandLine::BadInput;
    }
    // A folder that cannot be read is the outcome's to tell, as the batch tells it.
    const SetAssembler::Outcome outcome =
        SetAssembler::assemble(list, flatPath, tiltPath, CommandLine::reportTo(err), otherSizes);
    // Interrupted: the process ends by the signal, as a shell expects, without a word.
    if (!outcome.ok() && !outcome.interruptedBy) {
        for (const QString& problem : outcome.problem.split(QLatin1Char('\n'))) {
            CommandLine::report(err, outcome.aboutFolder
                                         ? ShownName::of(folder) + QStringLiteral(": ") + problem
                                         : problem);
        }
    }
    return outcome.status;
}

int check(const QString& folder, QTextStream& out, QTextStream& err) {
    FileList list;
    if (!listReadableFolder(folder, list, err)) return CommandLine::BadInput;
    const FrameCheck::Report report = FrameCheck::checkAll(list);
    if (!FrameCheck::isPossibleShip(report.entryCount)) out << listingProblem(folder, list) << '\n';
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
    } catch (const std::bad_alloc&) {
        CommandLine::report(err, QStringLiteral("out of memory"));
        return Result{CommandLine::SystemError, CommandLine::SystemError};
    }
}

namespace {

using Result = AssembleCommand::Result;

AssembleCommand::Result runArguments(const QList<QByteArray>& rawArguments, QTextStream& out,
                                     QTextStream& err, bool errIsTerminal) {
    // Decoded as QCoreApplication decodes them; the bytes are kept for the
    // names that do not survive it.
    QStringList arguments;
    arguments.reserve(rawArguments.size());
    for (const QByteArray& a : rawArguments) arguments.push_back(QFile::decodeName(a));
    QCommandLineParser parser;
    // Qt wraps the options' descriptions but not this one.
    parser.setApplicationDescription(wrapped(QStringLiteral(
        "Assembles a folder of 451 ship frames (36x36 BMP) into a flat sheet (360x144) "
        "and a tilt sheet (360x1440), each written as PNG when its name ends in .png, "
        "else as BMP. A frame of another size than 36x36 is refused, unless --crop is "
        "given. With --batch, assembles every sub-folder of ROOT that holds *.bmp files "
        "into OUTDIR/NAME-flat.bmp and OUTDIR/NAME-tilt.bmp (.png with --format png), "
        "several at once.\n\n"
        "Names that begin with a dash go after '--', which ends the options.\n\n"
        "Exit status: 0 success, 1 unusable input, 2 usage error, "
        "3 an output that could not be written (nothing replaced, except where the folder "
        "could not be synced after the renames: then both sheets are in place, though a "
        "crash may undo that), 4 the system failed (memory ran out; with "
        "--batch also a set's process killed, or no process or file descriptor left for "
        "one). With --batch, 3 outranks 4, which outranks 1.")));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral(
            "Check FOLDER: load every drawn frame and report each problem; write nothing."));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral("List FOLDER's frames in frame order, one a line: the index, the name and "
                       "where it lands (flat X Y, tilt X Y, skipped, or extra past the 451), "
                       "separated by tabs; write nothing."));
    const QCommandLineOption batchOption(
        QStringLiteral("batch"),
        QStringLiteral("Assemble every frame set under ROOT into OUTDIR; report each set that "
                       "fails and go on."));
    const QCommandLineOption jobsOption(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("With --batch: assemble up to N sets at once, 1 to %1 (default: one per "
                       "core).")
            .arg(BatchAssembler::maxJobs),
        QStringLiteral("N"));
    const QCommandLineOption cropOption(
        QStringLiteral("crop"),
        QStringLiteral("Draw a frame of another size than 36x36 as the window does, its "
                       "top-left 36x36 pixels in its cell, rather than refuse the set."));
    const QCommandLineOption formatOption(
        QStringLiteral("format"),
        QStringLiteral("With --batch: write the sheets as bmp (the default) or png."),
        QStringLiteral("FORMAT"));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(checkOption);
    parser.addOption(listOption);
    parser.addOption(batchOption);
    parser.addOption(jobsOption);
    parser.addOption(formatOption);
    parser.addOption(cropOption);
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder of frames."));
    parser.addPositionalArgument(QStringLiteral("FLAT"),
                                 QStringLiteral("The flat sheet to write (360x144)."));
    parser.addPositionalArgument(QStringLiteral("TILT"),
                                 QStringLiteral("The tilt sheet to write (360x1440)."));
    parser.addPositionalArgument(
        QStringLiteral("ROOT"),
        QStringLiteral("With --batch: the folder whose sub-folders are sets."));
    parser.addPositionalArgument(
        QStringLiteral("OUTDIR"),
        QStringLiteral("With --batch: the folder to write the sheets to."));

    const auto usageError = [&](const QString& message) {
        CommandLine::report(err, message);
        err << "Try '" << CommandLine::programName << " --help' for more information.\n";
        return Result{CommandLine::UsageError};
    };
    const QString optionProblem =
        OptionCheck::firstProblem(arguments, {helpOption, versionOption, checkOption, listOption,
                                              batchOption, jobsOption, formatOption, cropOption});
    if (!optionProblem.isEmpty()) return usageError(optionProblem);
    if (!parser.parse(arguments)) return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        // Qt names the program as it was invoked; GNU help names it plainly.
        QString help = parser.helpText();
        const qsizetype firstLineEnd = help.indexOf(QLatin1Char('\n'));
        help.replace(0, firstLineEnd,
                     QStringLiteral("Usage: %1 [options] FOLDER FLAT TILT\n"
                                    "       %1 --check FOLDER\n"
                                    "       %1 --list FOLDER\n"
                                    "       %1 --batch [--jobs N] [--format bmp|png] ROOT OUTDIR")
                         .arg(QLatin1String(CommandLine::programName)));
        out << help;
        return Result{CommandLine::Success, CommandLine::UsageError};
    }
    if (parser.isSet(versionOption)) {
        out << CommandLine::programName << ' ' << TESSARINE_VERSION << '\n';
        return Result{CommandLine::Success, CommandLine::UsageError};
    }
    const QStringList args = parser.positionalArguments();
    QStringList modes;
    for (const QCommandLineOption* mode : {&batchOption, &checkOption, &listOption}) {
        if (parser.isSet(*mode)) modes << QStringLiteral("--") + mode->names().constFirst();
    }
    if (modes.size() > 1) {
        return usageError(modes.join(QStringLiteral(" and ")) +
                          QStringLiteral(" do not go together"));
    }
    const SetAssembler::OtherSizes otherSizes = parser.isSet(cropOption)
                                                    ? SetAssembler::OtherSizes::Cropped
                                                    : SetAssembler::OtherSizes::Refused;
    if (parser.isSet(batchOption)) {
        BatchAssembler::Options options;
        options.progress = errIsTerminal;
        options.otherSizes = otherSizes;
        if (parser.isSet(formatOption)) {
            const auto format = SheetFormat::named(parser.value(formatOption));
            if (!format) {
                return usageError(QStringLiteral("--format takes bmp or png, not '%1'")
                                      .arg(ShownName::of(parser.value(formatOption))));
            }
            options.format = *format;
        }
        options.jobs = BatchAssembler::defaultJobs();
        if (parser.isSet(jobsOption)) {
            bool ok = false;
            options.jobs = parser.value(jobsOption).toInt(&ok);
            if (!ok || options.jobs < 1 || options.jobs > BatchAssembler::maxJobs) {
                return usageError(
                    QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'")
                        .arg(BatchAssembler::maxJobs)
                        .arg(parser.value(jobsOption)));
            }
        }
        if (args.size() != 2) return usageError(QStringLiteral("--batch takes ROOT OUTDIR"));
        const QList<QByteArray> raw = rawPositionals(args, arguments, rawArguments);
        if (refuseUndecodableOutput("OUTDIR", raw[1], err)) return Result{CommandLine::UsageError};
        if (refuseUndecodableInput(raw[0], err)) return Result{CommandLine::BadInput};
        return Result{BatchAssembler::run(args[0], args[1], options, out, err)};
    }
    if (parser.isSet(jobsOption)) return usageError(QStringLiteral("--jobs goes with --batch"));
    if (parser.isSet(formatOption)) {
        return usageError(
            QStringLiteral("--format goes with --batch; FLAT and TILT take the "
                           "format of their names"));
    }
    // --check and --list: one FOLDER, read and reported on, nothing written.
    const auto oneFolder = [&](const char* option, auto command) {
        if (args.size() != 1) {
            return usageError(QLatin1String(option) + QStringLiteral(" takes one FOLDER"));
        }
        if (parser.isSet(cropOption)) {
            return usageError(QStringLiteral("--crop does not go with ") + QLatin1String(option));
        }
        if (refuseUndecodableInput(rawPositionals(args, arguments, rawArguments)[0], err)) {
            return Result{CommandLine::BadInput};
        }
        return Result{command(args[0], out, err)};
    };
    if (parser.isSet(checkOption)) return oneFolder("--check", check);
    if (parser.isSet(listOption)) return oneFolder("--list", list);
    if (args.size() != 3) return usageError(QStringLiteral("expected FOLDER FLAT TILT"));
    const QList<QByteArray> raw = rawPositionals(args, arguments, rawArguments);
    if (refuseUndecodableOutput("FLAT", raw[1], err)) return Result{CommandLine::UsageError};
    if (refuseUndecodableOutput("TILT", raw[2], err)) return Result{CommandLine::UsageError};
    if (refuseUnknownFormat("FLAT", args[1], err)) return Result{CommandLine::UsageError};
    if (refuseUnknownFormat("TILT", args[2], err)) return Result{CommandLine::UsageError};
    if (refuseUndecodableInput(raw[0], err)) return Result{CommandLine::BadInput};
    return Result{assemble(args[0], args[1], args[2], err, otherSizes)};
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
