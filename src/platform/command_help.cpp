// SPDX-License-Identifier: MIT
#include "platform/command_help.h"

#include <QCommandLineParser>
#include <QLatin1Char>

// Builds the options and texts of a program's help as return values, printing nothing and keeping
// no state between calls. The lines usage() lays out are meant for helpText(), which puts them
// into the parser's own help. usage() and wrapped() break lines greedily at the same width.
QCommandLineOption CommandHelp::helpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Show this help and exit."));
}

QCommandLineOption CommandHelp::versionOption() {
    return QCommandLineOption({QStringLiteral("V"), QStringLiteral("version")},
                              QStringLiteral("Show the version and exit."));
}

namespace {

constexpr qsizetype width = 79;

}  // namespace

QString CommandHelp::usage(const QString& program, const QList<QStringList>& forms) {
    const QString first = QStringLiteral("Usage: ");
    const QString indent(first.size(), QLatin1Char(' '));
    // A form too wide goes on under its first part.
    const QString continued(indent.size() + program.size() + 1, QLatin1Char(' '));
    QStringList lines;
    for (const QStringList& form : forms) {
        QString line = (lines.isEmpty() ? first : indent) + program;
        for (const QString& word : form) {
            // The first test keeps a form's first part beside the program's name however wide it
            // is. With an 8-character name, a later part moves down once the line would reach 80
            // characters.
            if (line.size() > continued.size() && line.size() + 1 + word.size() > width) {
                lines << line;
                line = continued + word;
            } else {
                line += QLatin1Char(' ') + word;
            }
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString CommandHelp::helpText(const QCommandLineParser& parser, const QString& usage) {
    QString help = parser.helpText();
    // The newline itself stays, so usage must come without a final one, as usage() returns it.
    help.replace(0, help.indexOf(QLatin1Char('\n')), usage);
    return help;
}

QString CommandHelp::versionText(const QString& program) {
    return program + QLatin1Char(' ') + QStringLiteral(TESSARINE_VERSION) + QLatin1Char('\n');
}

QString CommandHelp::tryHelp(const QString& program) {
    return QStringLiteral("Try '%1 --help' for more information.\n").arg(program);
}

QString CommandHelp::wrapped(const QString& text) {
    QStringList lines;
    // Empty paragraphs are kept, so a blank line in text stays blank, while runs of spaces shrink
    // to one.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word longer than the width gets a line of its own, uncut.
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
