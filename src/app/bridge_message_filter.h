// SPDX-License-Identifier: MIT
#pragma once

#include <QtMessageHandler>

// Qt's accessibility bridge answers a screen reader that asks about an object
// already gone (a list row deleted, a cell whose row moved, a row past the end
// of a list that has shrunk since the reader counted it) with a warning on
// stderr. Readers ask from another process, after the fact, so a list that
// changes can always be asked about what it no longer shows: those warnings
// are about the reader's timing, not the program's state, and Qt 6.4's item
// views add some of their own (a tree's cells after rows are inserted, a list
// shown from a sub-folder counting the top level's rows). The bridge also
// offers each key to a reader that listens to keys (Orca 43 does) and waits
// for its answer; a reader busy speaking answers late or not at all, and the
// bridge then says so on stderr and gives the key to the window itself: the
// key still arrives, so that too is the reader's timing. Qt 6.8's bridge also
// says on stderr which of Orca 48's event subscriptions it does not know.
// While a filter
// lives, those messages are dropped; every other message goes on to the
// handler that was there before.
class BridgeMessageFilter {
public:
    BridgeMessageFilter();
    ~BridgeMessageFilter();
    BridgeMessageFilter(const BridgeMessageFilter&) = delete;
    BridgeMessageFilter& operator=(const BridgeMessageFilter&) = delete;

    // Whether a message is one of the bridge's about an object gone.
    static bool isAboutAGoneObject(const char* category, const QString& message);
    // Whether a message is one of the bridge's about what a reader listens
    // to: a key it did not answer in time, an event kind the bridge does not know.
    static bool isAboutAKeyTheReaderDidNotAnswer(const QString& message);

private:
    static void filter(QtMsgType type, const QMessageLogContext& context, const QString& message);
};
