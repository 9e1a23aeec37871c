// SPDX-License-Identifier: MIT
#include "app/bridge_message_filter.h"

#include <QString>

#include <cstring>

namespace {

// Installs a message handler for the filter object's lifetime and puts the earlier one back at its
// end. Qt calls a plain function with no object, so the earlier handler is kept here. Only one
// filter may live at a time: a second would store filter itself here, and filter would then call
// itself without end.
QtMessageHandler handlerBefore = nullptr;

}  // namespace

BridgeMessageFilter::BridgeMessageFilter() {
    handlerBefore = qInstallMessageHandler(&BridgeMessageFilter::filter);
}

BridgeMessageFilter::~BridgeMessageFilter() {
    // Restored before the pointer is cleared: filter drops whatever reaches it while handlerBefore
    // is null.
    qInstallMessageHandler(handlerBefore);
    handlerBefore = nullptr;
}

bool BridgeMessageFilter::isAboutAGoneObject(const char* category, const QString& message) {
    // The category may be null, which strcmp must not get. A message of this category is judged by
    // these texts alone, found anywhere in it; the prefixes below are for the other categories.
    if (category && std::strcmp(category, "qt.accessibility.atspi") == 0) {
        return message.contains(QLatin1String("Accessible invalid")) ||
               message.contains(QLatin1String("Could not find accessible on path")) ||
               message.contains(QLatin1String("event for invalid interface")) ||
               message.contains(QLatin1String("Invalid index for tableInterface"));
    }
    return message.startsWith(QLatin1String("QAccessibleTable::child: Invalid index")) ||
           message.startsWith(QLatin1String("QAccessibleTree::child: Invalid index")) ||
           message.startsWith(QLatin1String("QAccessibleTree::indexFromLogical: invalid index")) ||
           message.startsWith(QLatin1String("WARNING QAccessibleTable::indexOfChild"));
}

bool BridgeMessageFilter::isAboutAKeyTheReaderDidNotAnswer(const QString& message) {
    return message.startsWith(QLatin1String("Subscription string not handled")) ||
           message.startsWith(QLatin1String("QSpiApplication::keyEventError")) ||
           message.startsWith(
               QLatin1String("QSpiApplication::notifyKeyboardListenerCallback with no queued key"));
}

void BridgeMessageFilter::filter(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
    // Only warnings are dropped: the same text sent as critical or fatal still goes on.
    if (type == QtWarningMsg && (isAboutAGoneObject(context.category, message) ||
                                 isAboutAKeyTheReaderDidNotAnswer(message))) {
        return;
    }
    if (handlerBefore) handlerBefore(type, context, message);
}
