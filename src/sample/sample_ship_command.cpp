// SPDX-License-Identifier: MIT
#include "sample/sample_ship_command.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cerrno>
#include <cstdio>

#include "platform/command_help.h"
#include "platform/directory_entry.h"
#include "platform/option_check.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "sample/sample_ship.h"

namespace {

// Turns raw command-line bytes into an exit status and, when they name one usable folder, a
// written frame set. runProgram() copies argv, lets run() write its output into a string, then
// sends that to standard output. run() screens and parses the options, answers help or version,
// and otherwise checks FOLDER and hands it to writeInto(). Problems go to the error stream through
// report(), and the helper that finds one returns the status to pass on.
void report(QTextStream& err, const QString& message) {
    err << SampleShipCommand::programName << ": " << message << '\n';
}

// Whether folder holds no entry at all, hidden ones included. Read as listed:
// a name that is not valid UTF-8 counts as much as any other.
bool isEmptyFolder(const QString& folder) {
    // Stays true when the listing yields nothing; a single call of the callback settles the
    // answer.
    bool empty = true;
    DirectoryEntry::forEachIn(QFile::encodeName(folder),
                              [&empty](int, const DirectoryEntry::Listed&) {
                                  empty = false;
                                  return false;
                              });
    return empty;
}

}  // namespace

namespace {

using Status = SampleShipCommand::ExitStatus;

QString usage() {
    return CommandHelp::usage(QLatin1String(SampleShipCommand::programName),
                              {{QStringLiteral("[options]"), QStringLiteral("FOLDER")}});
}

Status usageError(QTextStream& err, const QString& message) {
    report(err, message);
    err << usage() << '\n' << CommandHelp::tryHelp(QLatin1String(SampleShipCommand::programName));
    return SampleShipCommand::UsageError;
}

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Writes Tessarine's sample frame set into FOLDER: a ship turning, as 451 BMP frames\n"
        "of 36x36 pixels named ship000.bmp to ship450.bmp. FOLDER is made, with its\n"
        "missing parents, when it does not exist; one that exists must be empty.\n\n"
        "Names that begin with a dash go after '--', which ends the options.\n\n"
        "Exit status: 0 success, 1 FOLDER not empty or not written, 2 usage error."));
    // run() passes these same two options to OptionCheck and asks for them by name, so an option
    // added here must be added there. One that takes a value would also break rawFolder().
    parser.addOption(CommandHelp::helpOption());
    parser.addOption(CommandHelp::versionOption());
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("The new or empty folder to write the frames to."));
}

// FOLDER's bytes, as the system gave them: with no option set, every argument
// but the first "--" is FOLDER's.
QByteArray rawFolder(const QList<QByteArray>& rawArguments) {
    QList<QByteArray> raw = rawArguments.mid(1);
    // Only the first "--" goes: for "-- --" the second one remains and is the folder's name.
    raw.removeOne(QByteArrayLiteral("--"));
    // The list must not be empty here; run() calls this only after it has counted exactly one
    // positional argument.
    return raw.constFirst();
}

// Writes the set into folder, which must be new or empty.
Status writeInto(const QString& folder, QTextStream& err) {
    // The listing is inside the try as well as the writing, so a PlatformError from either ends as
    // Failure.
    try {
        const QFileInfo info(folder);
        // exists() follows symbolic links: a link to an empty folder is accepted, while a dangling
        // one counts as not existing.
        if (info.exists()) {
            if (!info.isDir()) {
                report(err, ShownName::of(folder) + QStringLiteral(": not a folder"));
                return SampleShipCommand::Failure;
            }
            if (!isEmptyFolder(folder)) {
                report(err, ShownName::of(folder) +
                                QStringLiteral(": not empty; the sample set goes into a new "
                                               "or empty folder"));
                return SampleShipCommand::Failure;
            }
        }
        SampleShip::writeSet(folder);
    } catch (const PlatformError& e) {
        report(err, e.message());
        return SampleShipCommand::Failure;
    }
    return SampleShipCommand::Success;
}

}  // namespace

int SampleShipCommand::run(const QList<QByteArray>& rawArguments, QTextStream& out,
                           QTextStream& err) {
    QStringList arguments;
    for (const QByteArray& a : rawArguments) arguments.push_back(QFile::decodeName(a));
    QCommandLineParser parser;
    describe(parser);
    const QString optionProblem = OptionCheck::firstProblem(
        arguments, {CommandHelp::helpOption(), CommandHelp::versionOption()});
    if (!optionProblem.isEmpty()) return usageError(err, optionProblem);
    // parse() only returns false on an error, where process() would print and exit by itself,
    // bypassing err and the status.
    if (!parser.parse(arguments)) return usageError(err, parser.errorText());
    // Help comes before version, and both before FOLDER is looked at, so neither needs a folder.
    if (parser.isSet(QStringLiteral("help"))) {
        out << CommandHelp::helpText(parser, usage());
        return Success;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out << CommandHelp::versionText(QLatin1String(programName));
        return Success;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) return usageError(err, QStringLiteral("expected one FOLDER"));
    // Decoding can replace invalid bytes and so name a different folder; the check therefore needs
    // the raw bytes, not the decoded string.
    if (const QByteArray raw = rawFolder(rawArguments); !ShownName::roundTrips(raw)) {
        return usageError(err, QStringLiteral("FOLDER is not valid UTF-8, so it cannot be written "
                                              "under its name: ") +
                                   ShownName::ofBytes(raw));
    }
    return writeInto(positional.constFirst(), err);
}

int SampleShipCommand::runProgram(int argc, char** argv) {
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(QByteArray(argv[i]));
    // Standard output is written here, in one go, so that its failure has the system's reason.
    QString outText;
    QTextStream out(&outText);
    QTextStream err(stderr);
    int status = run(arguments, out, err);
    out.flush();
    const QByteArray bytes = outText.toUtf8();
    // Cleared so that a failure below is not explained by an older error.
    errno = 0;
    // With no output, as after writing frames, both sides are 0 and this counts as written.
    const bool written =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
    // fwrite() may only fill the buffer, so a full disk can first show at fflush().
    if (!written || std::fflush(stdout) != 0) {
        // Help or a version that never reached its reader (a full disk, a
        // closed pipe) is a usage error.
        report(err, QStringLiteral("write error: ") + PlatformError::systemReason(errno));
        // A Failure or UsageError from run() is kept; only Success is replaced.
        if (status == Success) status = UsageError;
    }
    err.flush();
    return status;
}
