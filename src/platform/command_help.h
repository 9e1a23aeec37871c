// SPDX-License-Identifier: MIT
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// What the command-line programs share in their help, as GNU tools give it:
// the options -h, --help and -V, --version, the usage lines in place of the
// line where Qt names the program as it was invoked, and text wrapped to a
// terminal of 80 columns.
class CommandHelp {
public:
    static QCommandLineOption helpOption();
    static QCommandLineOption versionOption();

    // "Usage: PROGRAM FORM" for the first form, each further form on a line
    // of its own under it, aligned. A form is its parts ("--batch",
    // "[--jobs N]", "ROOT OUTDIR"), each kept whole: one wider than 79
    // columns goes on, between parts, on lines indented past the program's name.
    static QString usage(const QString& program, const QList<QStringList>& forms);
    // parser's help with usage in place of its first line.
    static QString helpText(const QCommandLineParser& parser, const QString& usage);
    // "PROGRAM VERSION", a line.
    static QString versionText(const QString& program);
    // "Try 'PROGRAM --help' for more information.", a line.
    static QString tryHelp(const QString& program);

    // Words wrapped to lines of at most 79 columns, paragraph by paragraph:
    // Qt wraps the options' descriptions but not the program's.
    static QString wrapped(const QString& text);
};
