// SPDX-License-Identifier: MIT
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

// Reads the options of a command line as a user typed them, before
// QCommandLineParser does: the parser names an unknown option without its
// dashes, and takes a word such as "-ship" for the short options s, h, i and p,
// setting -h on the way. Here a word that begins with a dash must be a known
// long option or a whole group of known short options (such as "-j4", where
// the value follows the option), or it is refused as it was typed.
class OptionCheck {
public:
    // The message for the first argument that is no valid option, or an empty
    // string when every one is. arguments start with the program's name; "--"
    // ends the options, and "-" alone is a name.
    static QString firstProblem(const QStringList& arguments,
                                const QList<QCommandLineOption>& options);
};
