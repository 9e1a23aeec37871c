#include "cli/assemble_command.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "input/frame_check.h"
#include "output/sheet_saver.h"
#include "platform/file_list.h"
#include "platform/platform_error.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"
#include "sheet/draw_error.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

namespace {

const QString framePattern = QStringLiteral("*.bmp");

QString prefix() { return QString::fromLatin1(AssembleCommand::programName) + QStringLiteral(": "); }

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

bool sameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath())) return true;
    return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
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
    return QStringLiteral("%1: holds %2 files matching %3, not %4")
        .arg(native(folder))
        .arg(count)
        .arg(framePattern)
        .arg(frameCount);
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
    if (list.count() != frameCount) {
        err << prefix() << countProblem(folder, list.count()) << '\n';
        return BadInput;
    }
    try {
        WorkSurface work;
        SheetSurface flat(flatSheetSize);
        SheetSurface tilt(tiltSheetSize);
        SheetDraw::draw(list, work, flat, tilt);
        try {
            SheetSaver::savePair(flat.image(), flatPath, tilt.image(), tiltPath);
        } catch (const PlatformError& e) {
            err << prefix() << e.message() << '\n';
            return OutputError;
        }
    } catch (const DrawError& e) {
        err << prefix() << e.message() << '\n';
        return BadInput;
    } catch (const PlatformError& e) {
        err << prefix() << e.message() << '\n';
        return BadInput;
    }
    return Success;
}

int AssembleCommand::check(const QString& folder, QTextStream& out, QTextStream& err) {
    FileList list;
    if (!listFolder(folder, list, err)) return BadInput;
    const FrameCheck::Report report = FrameCheck::checkAll(list);
    if (report.entryCount != frameCount) out << countProblem(folder, report.entryCount) << '\n';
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

int AssembleCommand::run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Assembles a folder of 451 ship frames (36x36 BMP) into a flat sheet (360x144) "
        "and a tilt sheet (360x1440), written as BMP files.\n\n"
        "Exit status: 0 success, 1 unusable input, 2 usage error, "
        "3 an output that could not be written."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("Check FOLDER: load every drawn frame and report each problem; write nothing."));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(checkOption);
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder of frames."));
    parser.addPositionalArgument(QStringLiteral("FLAT"),
                                 QStringLiteral("The flat sheet to write (360x144 BMP)."));
    parser.addPositionalArgument(QStringLiteral("TILT"),
                                 QStringLiteral("The tilt sheet to write (360x1440 BMP)."));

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
                                    "       %1 --check FOLDER")
                         .arg(QString::fromLatin1(programName)));
        out << help;
        return Success;
    }
    if (parser.isSet(versionOption)) {
        out << programName << ' ' << TESSARINE_VERSION << '\n';
        return Success;
    }
    const QStringList args = parser.positionalArguments();
    if (parser.isSet(checkOption)) {
        if (args.size() != 1) return usageError(QStringLiteral("--check takes one FOLDER"));
        return check(args[0], out, err);
    }
    if (args.size() != 3) return usageError(QStringLiteral("expected FOLDER FLAT TILT"));
    return assemble(args[0], args[1], args[2], err);
}
