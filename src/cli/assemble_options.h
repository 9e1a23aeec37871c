// SPDX-License-Identifier: MIT
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The options of tessarine-assemble as one table: each option once, with its
// names, what it does, the value it takes and the modes it goes with. The
// parser, the help with its usage lines, and the usage error for an option
// given in a mode it does not go with all come from the table, so an option
// is added by one entry there (and read by the modes it goes with).
class AssembleOptions {
public:
    // The forms of the command: FOLDER FLAT TILT, --check, --list and --batch.
    enum class Mode { Assemble, Check, List, Batch };

    struct Option {
        QCommandLineOption option;  // its names, description and value name
        // The modes it goes with; none for --help and --version, which go
        // with none and are read before any mode.
        QList<Mode> modes;
        std::optional<Mode> selects = std::nullopt;  // the mode it asks for, if any
        QString usageValue = {};  // its value as the usage line shows it, when not the value name
        QString note = {};        // said after "--NAME goes with --MODE"
        // Options of one group are alternatives: one bracket on the usage
        // line ("[--crop|--scale]"), and two of them given a usage error.
        QString group = {};
    };

    // Every option, in the order the help lists them.
    static const QList<Option>& table();

    AssembleOptions();

    // Reads arguments (the program's name first): the usage error of the
    // first argument that is no option or lacks its value, or nothing.
    QString parse(const QStringList& arguments);
    // Whether the option of this long name was given, and its value.
    bool isSet(const QString& name) const { return parser_.isSet(name); }
    QString value(const QString& name) const { return parser_.value(name); }
    QStringList positionalArguments() const { return parser_.positionalArguments(); }

    // The mode the options ask for, or in problem the usage error: two
    // modes, two options of one group, or an option that does not go with
    // the mode.
    Mode mode(QString& problem) const;

    // The help, with a usage line for each mode that lists its options.
    QString helpText() const;

private:
    QCommandLineParser parser_;
};
