// SPDX-License-Identifier: MIT
#include "platform/option_check.h"

#include "platform/shown_name.h"

namespace {

// Checks the words of a command line against the known options and words a message for the first
// that fits none. firstProblem() walks the arguments once and looks names up with find();
// takesValue() tells it when to step over a value, so that the value is not judged as an option.
// The pointer found lies in the caller's list.
const QCommandLineOption* find(const QList<QCommandLineOption>& options, const QString& name) {
    for (const QCommandLineOption& option : options) {
        if (option.names().contains(name)) return &option;
    }
    return nullptr;
}

bool takesValue(const QCommandLineOption& option) { return !option.valueName().isEmpty(); }

QString unrecognized(const QString& argument) {
    return QStringLiteral("unrecognized option '%1'").arg(ShownName::of(argument));
}

}  // namespace

QString OptionCheck::firstProblem(const QStringList& arguments,
                                  const QList<QCommandLineOption>& options) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) break;
        if (argument.size() < 2 || argument[0] != QLatin1Char('-')) continue;
        if (argument.startsWith(QLatin1String("--"))) {
            const QString name = argument.mid(2).section(QLatin1Char('='), 0, 0);
            const QCommandLineOption* option = find(options, name);
            // A single letter after two dashes is refused even when it is a known short option.
            if (!option || name.size() < 2) return unrecognized(argument);
            // A separate value is skipped unread, even one that begins with a dash. If it is
            // missing, i passes the end and the loop stops.
            if (takesValue(*option) && !argument.contains(QLatin1Char('='))) ++i;
            continue;
        }
        // A group of short options; one that takes a value ends the group,
        // its value being the rest of the word or the next argument.
        for (qsizetype k = 1; k < argument.size(); ++k) {
            const QCommandLineOption* option = find(options, argument.mid(k, 1));
            if (!option) {
                return unrecognized(argument) +
                       QStringLiteral(" (a name that begins with a dash goes after '--')");
            }
            if (takesValue(*option)) {
                // In -j4 the 4 is left over and is the value; in -j nothing is, so the next
                // argument is skipped.
                if (k + 1 == argument.size()) ++i;
                break;
            }
        }
    }
    return {};
}
