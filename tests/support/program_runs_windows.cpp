// SPDX-License-Identifier: MIT
// The runs on Windows, which has no fork: main() runs as the built program.
#include <QProcess>

#include <gtest/gtest.h>

#include "support/program_runs.h"

namespace runs {

bool setChildSetup(QProcess&, const std::function<void()>&) {
    ADD_FAILURE() << "a set-up between fork and exec is POSIX's alone: Windows starts a process "
                     "in one step";
    return false;
}

Run runInChild(const QList<QByteArray>& argv, const std::function<void()>& childSetup) {
    if (childSetup) {
        ADD_FAILURE() << "a set-up in a forked child is POSIX's alone: Windows has no fork";
        return Run{};
    }
    // The program reads its arguments as UTF-8 (its manifest's code page);
    // bytes that are no UTF-8 cannot reach it through the wide command line.
    QStringList args;
    for (qsizetype i = 1; i < argv.size(); ++i) {
        const QString arg = QString::fromUtf8(argv[i]);
        if (arg.toUtf8() != argv[i]) {
            ADD_FAILURE() << "an argument that is not valid UTF-8 cannot reach a Windows program";
            return Run{};
        }
        args.push_back(arg);
    }
    return runProgram(args);
}

}  // namespace runs
