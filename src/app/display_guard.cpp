// SPDX-License-Identifier: MIT
#include "app/display_guard.h"

#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shown_name.h"

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    std::string file;
    std::string function;
    int line;
    QString text;
};

// One guard at a time, made before the application object: the handler is
// global, so its state is too.
std::mutex heldMutex;
std::vector<HeldMessage> held;
QtMessageHandler handlerBefore = nullptr;
// A copy: the application object takes its own options out of argv.
QList<QByteArray> arguments;

// The value after the option name (-name or --name), the last one given.
QByteArray optionValue(const char* name) {
    QByteArray value;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        QByteArray arg = arguments[i];
        if (arg.startsWith("--")) arg.remove(0, 1);
        if (arg == QByteArray("-") + name) value = arguments[++i];
    }
    return value;
}

void replay(const std::vector<HeldMessage>& messages) {
    for (const HeldMessage& m : messages) {
        const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                         m.function.empty() ? nullptr : m.function.c_str(),
                                         m.category.empty() ? nullptr : m.category.c_str());
        handlerBefore(m.type, context, m.text);
    }
}

QString quoted(const QByteArray& name) {
    return QLatin1Char('"') + ShownName::ofBytes(name) + QLatin1Char('"');
}

// The platform plugins Qt tries, in its order, as the command line and the
// environment name them: -platform, else QT_QPA_PLATFORM, else the session's.
QList<QByteArray> platformsTried() {
    QByteArray names = optionValue("platform");
    if (names.isEmpty()) names = qgetenv("QT_QPA_PLATFORM");
    if (names.isEmpty()) {
        // Qt's default here is X11, after Wayland in a Wayland session.
        const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland" ||
                             !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        names = wayland ? "wayland;xcb" : "xcb";
    }
    QList<QByteArray> platforms;
    for (const QByteArray& entry : names.split(';')) {
        // A plugin's own arguments follow its name after a colon.
        const QByteArray name =
            entry.left(entry.indexOf(':') < 0 ? entry.size() : entry.indexOf(':'));
        if (!name.isEmpty()) platforms.push_back(name);
    }
    return platforms;
}

struct Failure {
    QByteArray line;
    bool ofADisplay;
};

Failure failureOf() {
    QStringList displays;
    QStringList others;
    bool noXDisplay = false;
    for (const QByteArray& platform : platformsTried()) {
        if (platform == "xcb") {
            QByteArray display = optionValue("display");
            if (display.isEmpty()) display = qgetenv("DISPLAY");
            if (display.isEmpty()) {
                noXDisplay = true;
            } else {
                displays.push_back(QStringLiteral("the X display ") + quoted(display));
            }
        } else if (platform.startsWith("wayland")) {
            QByteArray display = qgetenv("WAYLAND_DISPLAY");
            if (display.isEmpty()) display = "wayland-0";
            displays.push_back(QStringLiteral("the Wayland display ") + quoted(display));
        } else {
            others.push_back(quoted(platform));
        }
    }
    QString line;
    const bool ofADisplay = !displays.isEmpty() || noXDisplay;
    if (!displays.isEmpty()) {
        line = QStringLiteral("cannot open the window on %1")
                   .arg(displays.join(QStringLiteral(" or ")));
    } else if (noXDisplay) {
        line = QStringLiteral("cannot open the window: no display (DISPLAY is not set)");
    } else {
        line = QStringLiteral("cannot open the window: the Qt platform plugin %1 did not start")
                   .arg(others.join(QStringLiteral(" or ")));
    }
    return {QStringLiteral("tessarine: %1\n").arg(line).toLocal8Bit(), ofADisplay};
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard lock(heldMutex);
    if (type != QtFatalMsg) {
        held.push_back({type, context.category ? context.category : "",
                        context.file ? context.file : "", context.function ? context.function : "",
                        context.line, text});
        return;
    }
    const Failure failure = failureOf();
    // A plugin other than a display's failed: Qt's own lines say why.
    if (!failure.ofADisplay) {
        replay(held);
        handlerBefore(QtWarningMsg, context, text);
    }
    std::fputs(failure.line.constData(), stderr);
    std::fflush(stderr);
    // Qt would abort next; nothing of the program has run yet to be undone.
    std::_Exit(1);
}

}  // namespace

DisplayGuard::DisplayGuard(int argc, char** argv) {
    arguments.clear();
    for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
    handlerBefore = qInstallMessageHandler(holdMessage);
}

DisplayGuard::~DisplayGuard() {
    qInstallMessageHandler(handlerBefore);
    std::vector<HeldMessage> messages;
    {
        std::lock_guard lock(heldMutex);
        messages.swap(held);
    }
    replay(messages);
}
