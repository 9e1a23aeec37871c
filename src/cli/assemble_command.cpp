// SPDX-License-Identifier: MIT
#include "cli/assemble_command.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "cli/batch_assembler.h"
#include "cli/set_assembler.h"
#include "input/frame_check.h"
#include "platform/file_list.h"
#include "platform/shown_name.h"
#include "sheet/sheet_layout.h"

namespace {

const QString framePattern = QString::fromLatin1(SetAssembler::framePattern);

QString prefix() {
    return QString::fromLatin1(AssembleCommand::programName) + QStringLiteral(": ");
}

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Where a path leads once links are followed, for a file that need not exist yet:
// its folder resolved, then its name. Two paths through a linked folder to a new
// file, or a dangling link and its target, must count as one, or the second sheet
// would replace the first.
QString resolvedPath(const QString& path) {
    QFileInfo info(path);
    // Links are followed as QSaveFile follows them when it writes, dangling ones too.
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    if (info.exists()) return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    if (folder.isEmpty()) return QDir::cleanPath(info.absoluteFilePath());
    return folder + QLatin1Char('/') + info.fileName();
}

bool sameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath()))
        return true;
    return resolvedPath(a) == resolvedPath(b);
}

// Lists the folder as the window's file list does; false (with the error written) when it cannot.
bool listFolder(const QString& folder, FileList& list, QTextStream& err) {
    const QFileInfo info(folder);
    if (!info.exists()) {
        err << prefix() << native(folder) << ": no such folder\n";
        return false;
    }
    if (!info.isDir()) {
        err << prefix() << native(folder) << ": not a folder\n";
        return false;
    }
    list.setPattern(framePattern);
    list.setFolder(folder);
    if (!list.readable()) {
        err << prefix() << native(folder) << ": cannot read the folder\n";
        return false;
    }
    return true;
}

QString countProblem(const QString& folder, int count) {
    return native(folder) + QStringLiteral(": ") + SetAssembler::countReason(count);
}

}  // namespace

int AssembleCommand::assemble(const QString& folder, const QString& flatPath,
                              const QString& tiltPath, QTextStream& err) {
    if (sameFile(flatPath, tiltPath)) {
        err << prefix() << "FLAT and TILT name the same file: " << native(flatPath) << '\n';
        return UsageError;
    }
    FileList list;
    if (!listFolder(folder, list, err)) return BadInput;
    const SetAssembler::Outcome outcome = SetAssembler::assemble(list, flatPath, tiltPath);
    // Interrupted: the process ends by the signal, as a shell expects, without a word.
    if (!outcome.ok() && !outcome.interruptedBy) {
        err << prefix();
        if (outcome.aboutFolder) err << native(folder) << ": ";
        err << outcome.problem << '\n';
    }
    return outcome.status;
}

int AssembleCommand::check(const QString& folder, QTextStream& out, QTextStream& err) {
    FileList list;
    if (!listFolder(folder, list, err)) return BadInput;
    const FrameCheck::Report report = FrameCheck::checkAll(list);
    if (report.entryCount != frameCount) {
        out << countProblem(folder, report.entryCount) << SetAssembler::unlistedNote(list) << '\n';
    }
    for (const auto& p : report.problems) {
        out << "frame " << p.frameIndex << " (" << native(p.file) << "): " << p.reason << '\n';
    }
    if (report.assembles()) {
        out << native(folder) << ": would assemble\n";
        return Success;
    }
    out << native(folder) << ": would not assemble\n";
    return BadInput;
}

int AssembleCommand::list(const QString& folder, QTextStream& out, QTextStream& err) {
    FileList list;
    if (!listFolder(folder, list, err)) return BadInput;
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
    if (list.count() == frameCount) return Success;
    out.flush();
    err << prefix() << countProblem(folder, list.count()) << SetAssembler::unlistedNote(list)
        << '\n';
    return BadInput;
}

int AssembleCommand::run(const QStringList& arguments, QTextStream& out, QTextStream& err,
                         bool errIsTerminal) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Assembles a folder of 451 ship frames (36x36 BMP) into a flat sheet (360x144) "
        "and a tilt sheet (360x1440), written as BMP files. With --batch, assembles every "
        "sub-folder of ROOT that holds *.bmp files into OUTDIR/NAME-flat.bmp and "
        "OUTDIR/NAME-tilt.bmp, several at once.\n\n"
        "Exit status: 0 success, 1 unusable input, 2 usage error, "
        "3 an output that could not be written."));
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
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(checkOption);
    parser.addOption(listOption);
    parser.addOption(batchOption);
    parser.addOption(jobsOption);
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder of frames."));
    parser.addPositionalArgument(QStringLiteral("FLAT"),
                                 QStringLiteral("The flat sheet to write (360x144 BMP)."));
    parser.addPositionalArgument(QStringLiteral("TILT"),
                                 QStringLiteral("The tilt sheet to write (360x1440 BMP)."));
    parser.addPositionalArgument(
        QStringLiteral("ROOT"),
        QStringLiteral("With --batch: the folder whose sub-folders are sets."));
    parser.addPositionalArgument(
        QStringLiteral("OUTDIR"),
        QStringLiteral("With --batch: the folder to write the sheets to."));

    const auto usageError = [&](const QString& message) {
        err << prefix() << message << '\n'
            << "Try '" << programName << " --help' for more information.\n";
        return UsageError;
    };
    if (!parser.parse(arguments)) return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        // Qt names the program as it was invoked; GNU help names it plainly.
        QString help = parser.helpText();
        const qsizetype firstLineEnd = help.indexOf(QLatin1Char('\n'));
        help.replace(0, firstLineEnd,
                     QStringLiteral("Usage: %1 [options] FOLDER FLAT TILT\n"
                                    "       %1 --check FOLDER\n"
                                    "       %1 --list FOLDER\n"
                                    "       %1 --batch [--jobs N] ROOT OUTDIR")
                         .arg(QString::fromLatin1(programName)));
        out << help;
        return Success;
    }
    if (parser.isSet(versionOption)) {
        out << programName << ' ' << TESSARINE_VERSION << '\n';
        return Success;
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
    if (parser.isSet(batchOption)) {
        BatchAssembler::Options options;
        options.progress = errIsTerminal;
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
        return BatchAssembler::run(args[0], args[1], options, out, err);
    }
    if (parser.isSet(jobsOption)) return usageError(QStringLiteral("--jobs goes with --batch"));
    if (parser.isSet(checkOption)) {
        if (args.size() != 1) return usageError(QStringLiteral("--check takes one FOLDER"));
        return check(args[0], out, err);
    }
    if (parser.isSet(listOption)) {
        if (args.size() != 1) return usageError(QStringLiteral("--list takes one FOLDER"));
        return list(args[0], out, err);
    }
    if (args.size() != 3) return usageError(QStringLiteral("expected FOLDER FLAT TILT"));
    return assemble(args[0], args[1], args[2], err);
}
