#include <QCoreApplication>
#include <QTextStream>

#include <unistd.h>

#include <cstdio>

#include "cli/assemble_command.h"

int main(int argc, char** argv) {
    // Only QtCore's application: no display, no platform plugin, a quick start.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(AssembleCommand::programName));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSARINE_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = AssembleCommand::run(QCoreApplication::arguments(), out, err,
                                            isatty(STDERR_FILENO) == 1);
    out.flush();
    err.flush();
    return status;
}
