// SPDX-License-Identifier: MIT
// The About window on a real X server: it asks to be left off the task bar.
#include <QDialog>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "support/app_fixtures.h"
#include "support/modal_answerer.h"

using namespace app_fixtures;

namespace {

// Opens the About window from its menu command and, while it is up, asks the X server which states
// its native window carries. atom turns a state's name into the server's number for it, or
// XCB_ATOM_NONE if no reply comes, and windowStates reads the list that the test searches for
// those numbers. On a platform other than X11 the test is skipped.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// The atoms of a window's _NET_WM_STATE, as the window manager reads them.
QList<xcb_atom_t> windowStates(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0,
                         64),
        nullptr);
    QList<xcb_atom_t> states;
    // A window without the property gives a reply of format 0, so the list stays empty.
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four, so 8 bytes give 2 atoms. They are copied
        // out before the reply that owns them is freed.
        states = QList<xcb_atom_t>(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return states;
}

class TaskBar : public ::testing::Test, protected TestWindow {};

TEST_F(TaskBar, TheAboutWindowAsksToBeLeftOffItAndStaysModal) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) GTEST_SKIP() << "not on X11";
    xcb_connection_t* connection = x11->connection();
    openWindow();
    showWindow();
    ModalAnswerer answers;
    QList<xcb_atom_t> states;
    // Registered before trigger(), and the states are read inside the handler, because the native
    // window has to be still open when the server is asked.
    answers.expectDialog(QStringLiteral("frmAbout"), [&](QDialog* about) {
        states = windowStates(connection, xcb_window_t(about->winId()));
        about->close();
    });
    c->mnuAbout->trigger();
    ASSERT_TRUE(answers.allAnswered());
    EXPECT_TRUE(states.contains(atom(connection, "_NET_WM_STATE_SKIP_TASKBAR")));
    EXPECT_TRUE(states.contains(atom(connection, "_NET_WM_STATE_MODAL")));
}

}  // namespace
