// SPDX-License-Identifier: MIT
#include "sample/sample_ship_command.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cerrno>
#include <cstdio>

#include "platform/directory_entry.h"
#include "platform/option_check.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "sample/sample_ship.h"

namespace {

void report(QTextStream& err, const QString& message) {
    err << SampleShipCommand::programName << ": " << message << '\n';
}

// Whether folder holds no entry at all, hidden ones included. Read as listed:
// a name that is not valid UTF-8 counts as much as any other.
bool isEmptyFolder(const QString& folder) {
    bool empty = true;
    DirectoryEntry::forEachIn(QFile::encodeName(folder),
                              [&empty](int, const DirectoryEntry::Listed&) {
                                  empty = false;
                                  return false;
                              });
    return empty;
}

}  // namespace

int SampleShipCommand::run(const QList<QByteArray>& rawArguments, QTextStream& out,
                           QTextStream& err) {
    QStringList arguments;
    for (const QByteArray& a : rawArguments) arguments.push_back(QFile::decodeName(a));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes Tessarine's sample frame set into FOLDER: a ship turning, as 451 BMP frames\n"
        "of 36x36 pixels named ship000.bmp to ship450.bmp. FOLDER is made, with its\n"
        "missing parents, when it does not exist; one that exists must be empty.\n\n"
        "Names that begin with a dash go after '--', which ends the options.\n\n"
        "Exit status: 0 success, 1 FOLDER not empty or not written, 2 usage error."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("The new or empty folder to write the frames to."));
    const QString usage = QStringLiteral("Usage: %1 [options] FOLDER").arg(programName);

    const auto usageError = [&](const QString& message) {
        report(err, message);
        err << usage << '\n' << "Try '" << programName << " --help' for more information.\n";
        return UsageError;
    };
    const QString optionProblem = OptionCheck::firstProblem(arguments, {helpOption, versionOption});
    if (!optionProblem.isEmpty()) return usageError(optionProblem);
    if (!parser.parse(arguments)) return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        // Qt names the program as it was invoked; the help names it plainly.
        QString help = parser.helpText();
        help.replace(0, help.indexOf(QLatin1Char('\n')), usage);
        out << help;
        return Success;
    }
    if (parser.isSet(versionOption)) {
        out << programName << ' ' << TESSARINE_VERSION << '\n';
        return Success;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) return usageError(QStringLiteral("expected one FOLDER"));
    // No option is set, so every argument but the first "--" is FOLDER's.
    QList<QByteArray> raw = rawArguments.mid(1);
    raw.removeOne(QByteArrayLiteral("--"));
    if (!ShownName::roundTrips(raw.constFirst())) {
        return usageError(QStringLiteral("FOLDER is not valid UTF-8, so it cannot be written "
                                         "under its name: ") +
                          ShownName::ofBytes(raw.constFirst()));
    }

    const QString folder = positional.constFirst();
    try {
        const QFileInfo info(folder);
        if (info.exists()) {
            if (!info.isDir()) {
                report(err, ShownName::of(folder) + QStringLiteral(": not a folder"));
                return Failure;
            }
            if (!isEmptyFolder(folder)) {
                report(err, ShownName::of(folder) +
                                QStringLiteral(": not empty; the sample set goes into a new "
                                               "or empty folder"));
                return Failure;
            }
        }
        SampleShip::writeSet(folder);
    } catch (const PlatformError& e) {
        report(err, e.message());
        return Failure;
    }
    return Success;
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
    errno = 0;
    const bool written =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
    if (!written || std::fflush(stdout) != 0) {
        // Help or a version that never reached its reader (a full disk, a
        // closed pipe) is a usage error.
        report(err, QStringLiteral("write error: ") + PlatformError::systemReason(errno));
        if (status == Success) status = UsageError;
    }
    err.flush();
    return status;
}
