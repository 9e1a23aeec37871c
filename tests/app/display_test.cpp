// SPDX-License-Identifier: MIT
// The window program without a display it can open, run as the user runs it.
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/frame_fixtures.h"

namespace {

// An X display number that no server here listens on, by file or abstract socket.
QString unusedXDisplay() {
    // The kernel lists bound Unix sockets here, including abstract ones, which have no file to
    // look for. If the list cannot be read, the array stays empty and the file check alone
    // decides.
    QFile sockets(QStringLiteral("/proc/net/unix"));
    const QByteArray listening =
        sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
    // Counts up from 90 without an upper limit and returns the first number that is free both
    // ways. If X90 is taken and X91 is not, the result is ":91".
    for (int n = 90;; ++n) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        // The newline ties the match to the end of an entry, so that a server on X900 does not
        // make X90 look taken.
        if (!QFileInfo::exists(socket) && !listening.contains(socket.toLatin1() + '\n')) {
            return QStringLiteral(":%1").arg(n);
        }
    }
}

// One launch of the program and its expected end. Environment values, arguments and the expected
// line all get the same display number put in for %1, so a row can name a display that is chosen
// only when the test runs.
struct DisplayRow {
    const char* name;
    QStringList environment;  // NAME=VALUE, %1 standing for an unused X display
    QStringList arguments;
    // The one line on stderr, exit status 1; empty: the window starts.
    QString line;
};

// GoogleTest finds this by its name and prints a failing row by it, rather than as raw bytes.
void PrintTo(const DisplayRow& row, std::ostream* os) { *os << row.name; }

class WindowStart : public ::testing::TestWithParam<DisplayRow> {
protected:
    // The program alone in a folder, without its icon file, so that it says
    // on stderr when the window is being made.
    void SetUp() override {
#ifdef Q_OS_WIN
        // An explicit platform is the one choice a Windows program has too.
        if (!QByteArray(GetParam().name).startsWith("Offscreen")) {
            GTEST_SKIP() << "X11's and Wayland's displays: a Windows program has its desktop";
        }
#endif
        ASSERT_TRUE(program.isValid());
        ASSERT_TRUE(runtime.isValid());
        const QString built = fixtures::programPath(QStringLiteral("tessarine"));
        programFile = program.filePath(QFileInfo(built).fileName());  // tessarine.exe on Windows
        ASSERT_TRUE(QFile::copy(built, programFile));
    }
    // Only what a login leaves, and what the row adds: no display of the test run's.
    QProcessEnvironment environment(const QString& display) const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), runtime.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
#ifdef Q_OS_WIN
        // What every Windows login leaves, and a program needs to start.
        for (const char* name : {"SystemRoot", "windir"}) {
            env.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
#endif
        for (const QString& setting : GetParam().environment) {
            const qsizetype at = setting.indexOf(QLatin1Char('='));
            env.insert(setting.left(at), setting.mid(at + 1).arg(display));
        }
        return env;
    }

    QTemporaryDir program;
    QString programFile;
    QTemporaryDir runtime;
};

TEST_P(WindowStart, SaysWhichDisplayItTriedOrStarts) {
    const DisplayRow& row = GetParam();
    const QString display = unusedXDisplay();
    QStringList arguments;
    for (const QString& argument : row.arguments) arguments.push_back(argument.arg(display));
    QProcess window;
    window.setReadChannel(QProcess::StandardError);
    window.setProcessEnvironment(environment(display));
    window.start(programFile, arguments);
    ASSERT_TRUE(window.waitForStarted());

    if (!row.line.isEmpty()) {
        ASSERT_TRUE(window.waitForFinished(60000));
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(window.readAllStandardError()),
                  row.line.arg(display) + QLatin1Char('\n'));
        return;
    }
    // Up once it looks for its icon file, which comes after the application object.
    QByteArray err;
    const QDeadlineTimer deadline(60000);
    while (!err.contains("cannot load icon") && window.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        window.waitForReadyRead(int(deadline.remainingTime()));
        err += window.readAllStandardError();
    }
    window.kill();
    window.waitForFinished();
    err += window.readAllStandardError();
    EXPECT_TRUE(err.contains("tessarine: cannot load icon")) << err.toStdString();
    EXPECT_FALSE(err.contains("cannot open the window")) << err.toStdString();
    // Nothing else, in the C locale that a login without LANG leaves: Qt says
    // nothing about the locale's encoding.
    for (const QByteArray& line : err.split('\n')) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(line.startsWith("tessarine: cannot load icon")) << line.toStdString();
    }
}

// Shared by two rows: nothing names a display, or the xcb platform is asked for without one. Both
// must end in the same line.
const QString noDisplay =
    QStringLiteral("tessarine: cannot open the window: no display (DISPLAY is not set)");

INSTANTIATE_TEST_SUITE_P(
    Displays, WindowStart,
    ::testing::Values(
        DisplayRow{"NoDisplaySet", {}, {}, noDisplay},
        DisplayRow{"XDisplayUnreachable",
                   {QStringLiteral("DISPLAY=%1")},
                   {},
                   QStringLiteral("tessarine: cannot open the window on the X display \"%1\"")},
        DisplayRow{"XDisplayOnTheCommandLine",
                   {},
                   {QStringLiteral("-display"), QStringLiteral("%1")},
                   QStringLiteral("tessarine: cannot open the window on the X display \"%1\"")},
        // Qt reads its options with two dashes as with one.
        DisplayRow{"XDisplayOnTheCommandLineWithTwoDashes",
                   {},
                   {QStringLiteral("--display"), QStringLiteral("%1")},
                   QStringLiteral("tessarine: cannot open the window on the X display \"%1\"")},
        DisplayRow{
            "X11NamedWithoutADisplay", {QStringLiteral("QT_QPA_PLATFORM=xcb")}, {}, noDisplay},
        DisplayRow{
            "WaylandDisplayUnreachable",
            {QStringLiteral("WAYLAND_DISPLAY=tessarine-none")},
            {},
            QStringLiteral(
                "tessarine: cannot open the window on the Wayland display \"tessarine-none\"")},
        DisplayRow{"WaylandSessionWithoutADisplay",
                   {QStringLiteral("XDG_SESSION_TYPE=wayland")},
                   {},
                   QStringLiteral(
                       "tessarine: cannot open the window on the Wayland display \"wayland-0\"")},
        DisplayRow{"WaylandAndXBothUnreachable",
                   {QStringLiteral("WAYLAND_DISPLAY=tessarine-none"), QStringLiteral("DISPLAY=%1")},
                   {},
                   QStringLiteral("tessarine: cannot open the window on the Wayland display "
                                  "\"tessarine-none\" or the X display \"%1\"")},
        DisplayRow{
            "OffscreenByTheEnvironment", {QStringLiteral("QT_QPA_PLATFORM=offscreen")}, {}, {}},
        DisplayRow{"OffscreenOnTheCommandLine",
                   {QStringLiteral("DISPLAY=%1")},
                   {QStringLiteral("-platform"), QStringLiteral("offscreen")},
                   {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
