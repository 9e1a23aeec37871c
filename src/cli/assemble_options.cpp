// SPDX-License-Identifier: MIT
#include "cli/assemble_options.h"

#include <QLatin1Char>

#include "cli/batch_assembler.h"
#include "cli/command_line.h"
#include "platform/command_help.h"
#include "platform/option_check.h"

namespace {

using Mode = AssembleOptions::Mode;
using Option = AssembleOptions::Option;

// Each mode's usage: the names it takes, in the order of the help.
struct Form {
    // Each mode but Assemble has an option in the table that selects it; Assemble is what remains
    // when none is given, so its lookup in selectorOf() comes back null.
    Mode mode;
    const char* names;
};
// helpText() walks this array in order, so the order here is the order of the usage lines.
constexpr Form forms[] = {{Mode::Assemble, "FOLDER FLAT TILT"},
                          {Mode::Check, "FOLDER"},
                          {Mode::List, "FOLDER"},
                          {Mode::Batch, "ROOT OUTDIR"}};

// Serves the help text alone: QCommandLineParser neither counts nor checks positional arguments
// against these entries, so whoever reads positionalArguments() has to check how many came.
struct Positional {
    const char* name;
    const char* description;
};
constexpr Positional positionals[] = {
    {"FOLDER", "The folder of frames."},
    {"FLAT", "The flat sheet to write (360x144)."},
    {"TILT", "The tilt sheet to write (360x1440)."},
    {"ROOT", "With --batch: the folder whose sub-folders are sets."},
    {"OUTDIR", "With --batch: the folder to write the sheets to."},
};

// With no value name given, Qt treats the option as a plain switch that takes no value.
QCommandLineOption flag(const QStringList& names, const QString& description) {
    return QCommandLineOption(names, description);
}

// Fields an entry leaves out keep their defaults: no selected mode, no usage value, no note, no
// group. An entry with empty modes is never refused by mode() and never shown by usageForm().
// Messages that name a single option pick the first that matches in this order.
QList<Option> makeTable() {
    return {
        {CommandHelp::helpOption(), {}},
        {CommandHelp::versionOption(), {}},
        {flag({QStringLiteral("check")},
              QStringLiteral("Check FOLDER: load every drawn frame and report each problem; "
                             "write nothing.")),
         {Mode::Check},
         Mode::Check},
        {flag({QStringLiteral("list")},
              QStringLiteral("List FOLDER's frames in frame order, one a line: the index, the "
                             "name and where it lands (flat X Y, tilt X Y, skipped, or extra past "
                             "the 451), separated by tabs; write nothing.")),
         {Mode::List},
         Mode::List},
        {flag({QStringLiteral("batch")},
              QStringLiteral("Assemble every frame set under ROOT into OUTDIR; report each set "
                             "that fails and go on.")),
         {Mode::Batch},
         Mode::Batch},
        {QCommandLineOption({QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("With --batch: assemble up to N sets at once, 1 to %1 "
                                           "(default: one per core).")
                                .arg(BatchAssembler::maxJobs),
                            QStringLiteral("N")),
         {Mode::Batch}},
        {QCommandLineOption(
             QStringLiteral("format"),
             QStringLiteral("With --batch: write the sheets as bmp (the default) or png."),
             QStringLiteral("FORMAT")),
         {Mode::Batch},
         std::nullopt,
         QStringLiteral("bmp|png"),
         QStringLiteral("; FLAT and TILT take the format of their names")},
        {.option = flag({QStringLiteral("crop")},
                        QStringLiteral("Draw a frame of another size than 36x36 as the window "
                                       "does, its top-left 36x36 pixels in its cell, rather than "
                                       "refuse the set.")),
         .modes = {Mode::Assemble, Mode::Batch},
         .group = QStringLiteral("size")},
        {.option = flag(
             {QStringLiteral("scale")},
             QStringLiteral("Shrink frames rendered at a whole multiple of 36x36 (72x72, 108x108, "
                            "...; every drawn frame the same size) to 36x36 by area averaging: "
                            "each pixel is the mean of its block's stored 8-bit values, per "
                            "channel, alpha included, rounded half up. A frame of another size, "
                            "or not square, is still refused. With --check, judge the frames as "
                            "they would be drawn.")),
         .modes = {Mode::Assemble, Mode::Check, Mode::Batch},
         .group = QStringLiteral("size")},
    };
}

// The option's long name with its dashes.
QString longName(const Option& option) {
    // Names are tried in the order the entry gives them, so for "j" and "jobs" the one-letter name
    // is passed over and the result is --jobs.
    for (const QString& name : option.option.names()) {
        if (name.size() > 1) return QStringLiteral("--") + name;
    }
    return QStringLiteral("-") + option.option.names().constFirst();
}

// The pointer leads into the static table and so stays valid for the rest of the program. An
// option that selects nothing holds an empty optional, which equals no mode, so Mode::Assemble
// yields null and callers must test for it.
const Option* selectorOf(Mode mode) {
    for (const Option& option : AssembleOptions::table()) {
        if (option.selects == mode) return &option;
    }
    return nullptr;
}

// "--jobs goes with --batch" for an option of one mode, else "--crop does not
// go with --check".
QString notGoingWith(const Option& option, Mode used) {
    const Option* usedSelector = selectorOf(used);
    // --crop with --check gives "--crop does not go with --check". Without a selected mode there
    // is no option to name as the other side, so the second wording is used even for an option of
    // several modes.
    if (option.modes.size() > 1 && usedSelector) {
        return longName(option) + QStringLiteral(" does not go with ") + longName(*usedSelector);
    }
    // Assemble has no option to name and drops out of this list. For --format given alone the
    // result is "--format goes with --batch; FLAT and TILT take the format of their names".
    QStringList modes;
    for (const Mode mode : option.modes) {
        if (const Option* selector = selectorOf(mode)) modes << longName(*selector);
    }
    return longName(option) + QStringLiteral(" goes with ") + modes.join(QStringLiteral(" and ")) +
           option.note;
}

// An option as the usage line shows it: --jobs N.
QString usageOf(const Option& option) {
    // --format has the value name FORMAT but a usage value, so it shows as --format bmp|png;
    // --jobs has none and shows as --jobs N.
    const QString value =
        option.usageValue.isEmpty() ? option.option.valueName() : option.usageValue;
    return longName(option) + (value.isEmpty() ? QString() : QLatin1Char(' ') + value);
}

// A mode's form on the usage line, in parts: --batch, [--jobs N], ...,
// [--crop|--scale], ROOT OUTDIR. The form without a mode takes every option
// that goes alone too.
QStringList usageForm(const Form& form) {
    const Option* selector = selectorOf(form.mode);
    if (!selector) return {QStringLiteral("[options]"), QLatin1String(form.names)};
    QStringList parts{longName(*selector)};
    QStringList groupsShown;
    for (const Option& option : AssembleOptions::table()) {
        // Mode options are left out because the form already begins with its own, and --help and
        // --version because their empty modes contain no form's mode.
        if (option.selects || !option.modes.contains(form.mode)) continue;
        if (option.group.isEmpty()) {
            parts << QLatin1Char('[') + usageOf(option) + QLatin1Char(']');
            continue;
        }
        // A group is shown once, where its first option is, with every one
        // of its options that goes with the mode.
        if (groupsShown.contains(option.group)) continue;
        groupsShown << option.group;
        QStringList alternatives;
        // The alternatives are narrowed to the mode as well: --batch shows [--crop|--scale], while
        // --check, which --crop does not go with, shows [--scale].
        for (const Option& other : AssembleOptions::table()) {
            if (other.group == option.group && other.modes.contains(form.mode))
                alternatives << usageOf(other);
        }
        parts << QLatin1Char('[') + alternatives.join(QLatin1Char('|')) + QLatin1Char(']');
    }
    return parts << QLatin1String(form.names);
}

// "--crop and --scale do not go together" for two given options of one
// group, or nothing.
QString twoOfAGroup(const QCommandLineParser& parser) {
    const QList<Option>& options = AssembleOptions::table();
    for (const Option& option : options) {
        // Asking by the first name is enough, as Qt counts an option as set whichever of its names
        // was typed.
        if (option.group.isEmpty() || !parser.isSet(option.option.names().constFirst())) continue;
        QStringList given{longName(option)};
        for (const Option& other : options) {
            // Comparing addresses tells an option from itself because both loops walk the same
            // list by reference.
            if (&other != &option && other.group == option.group &&
                parser.isSet(other.option.names().constFirst()))
                given << longName(other);
        }
        if (given.size() > 1) {
            // Sorted so that the wording depends neither on the table's order nor on the order
            // typed.
            given.sort();
            return given.join(QStringLiteral(" and ")) + QStringLiteral(" do not go together");
        }
    }
    return {};
}

}  // namespace

// Built once, on the first call, and never changed after, which is what lets other functions keep
// references and pointers to its entries.
const QList<Option>& AssembleOptions::table() {
    static const QList<Option> options = makeTable();
    return options;
}

AssembleOptions::AssembleOptions() {
    // Qt wraps the options' descriptions but not this one.
    parser_.setApplicationDescription(CommandHelp::wrapped(QStringLiteral(
        "Assembles a folder of 451 ship frames (36x36 BMP) into a flat sheet (360x144) "
        "and a tilt sheet (360x1440), each written as PNG when its name ends in .png, "
        "else as BMP. A frame of another size than 36x36 is refused, unless --crop or "
        "--scale is given. With --batch, assembles every sub-folder of ROOT that holds *.bmp files "
        "into OUTDIR/NAME-flat.bmp and OUTDIR/NAME-tilt.bmp (.png with --format png), "
        "several at once.\n\n"
        "Names that begin with a dash go after '--', which ends the options.\n\n"
        "Exit status: 0 success, 1 unusable input, 2 usage error, "
        "3 an output that could not be written (nothing replaced, except where the folder "
        "could not be synced after the renames: then both sheets are in place, though a "
        "crash may undo that), 4 the system failed (memory ran out; with "
        "--batch also a set's process killed, or no process or file descriptor left for "
        "one). With --batch, 3 outranks 4, which outranks 2, which outranks 1.")));
    for (const Option& option : table()) parser_.addOption(option.option);
    for (const Positional& p : positionals) {
        parser_.addPositionalArgument(QLatin1String(p.name), QLatin1String(p.description));
    }
}

// Must run before isSet(), value(), positionalArguments() or mode(), which all read what the
// parser stored here. OptionCheck goes first, so its message wins over Qt's own.
// QCommandLineParser::parse() is used rather than process(), which would print and exit by itself;
// here the error goes back to the caller.
QString AssembleOptions::parse(const QStringList& arguments) {
    QList<QCommandLineOption> options;
    for (const Option& option : table()) options << option.option;
    const QString problem = OptionCheck::firstProblem(arguments, options);
    if (!problem.isEmpty()) return problem;
    if (!parser_.parse(arguments)) return parser_.errorText();
    return {};
}

// The returned mode means something only when problem comes back empty. With no error problem is
// cleared, whatever it held before, since twoOfAGroup() assigns it.
AssembleOptions::Mode AssembleOptions::mode(QString& problem) const {
    Mode mode = Mode::Assemble;
    QStringList asked;
    for (const Option& option : table()) {
        // The walk is over the table, not the arguments, so --check given twice counts once and is
        // no conflict.
        if (!option.selects || !parser_.isSet(option.option.names().constFirst())) continue;
        mode = *option.selects;
        asked << longName(option);
    }
    // --check with --batch gives "--batch and --check do not go together", sorted as in
    // twoOfAGroup(). It is judged first because the checks below need a single mode to judge
    // against.
    if (asked.size() > 1) {
        asked.sort();
        problem = asked.join(QStringLiteral(" and ")) + QStringLiteral(" do not go together");
        return mode;
    }
    // Comes before the check against the mode, so --crop --scale --list is told that the two sizes
    // clash, not that either is wrong for --list.
    problem = twoOfAGroup(parser_);
    if (!problem.isEmpty()) return mode;
    for (const Option& option : table()) {
        // --jobs 4 without --batch ends up here: the mode is still Assemble, which is not among
        // the option's modes, so it is refused. Only the first misfit in table order is reported.
        if (option.modes.isEmpty() || option.modes.contains(mode) ||
            !parser_.isSet(option.option.names().constFirst())) {
            continue;
        }
        problem = notGoingWith(option, mode);
        return mode;
    }
    return mode;
}

// Needs no earlier parse(): it draws on the table and on what the constructor registered, not on
// the arguments given.
QString AssembleOptions::helpText() const {
    QList<QStringList> usage;
    for (const Form& form : forms) usage << usageForm(form);
    return CommandHelp::helpText(
        parser_, CommandHelp::usage(QLatin1String(CommandLine::programName), usage));
}
