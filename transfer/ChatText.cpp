/*
 * Decrypts an arriving text once and decides where it goes. A clipboard text that passes the gate
 * gets a bubble naming its sender and then replaces the clipboard; a refused one is not dropped
 * but takes the same path as a plain text, to the window and the browsers.
 */
#include "transfer/ChatText.h"

#include "app/Config.h"
#include "core/Device.h"
#include "crypto/mUtils.h"
#include "transfer/BrowserEvents.h"
#include "transfer/WindowEvents.h"

#include <QDebug>

#include <atomic>

namespace {
std::atomic<ClipboardGate> clipboardGate{nullptr};
} // namespace

void setClipboardGate(ClipboardGate gate) {
    clipboardGate = gate;
}

QString clipboardBubble(const Device& from, const QString& text) {
    return QStringLiteral("剪贴板已被「") + from.getDevName() + QStringLiteral("」（") +
           from.getDevIp() + QStringLiteral("）发来的文本替换：\n") + text;
}

void deliverChatText(const Device& from, const QString& encrypted, bool clip) {
    const QString text = mUtils::decMessage(encrypted, config.messageKey);
    // Read once into a local, so the null test and the call use the same pointer even if
    // setClipboardGate runs in between.
    const ClipboardGate gate = clipboardGate;
    if (clip && !(gate && gate(from))) {
        qWarning().noquote() << "clipboard text from" << from.getDevIp()
                             << "shown only: its sender is not a listed peer at that address";
        clip = false;
    }
    if (clip) {
        windowEvents().newMessage(from, clipboardBubble(from, text), true);
        windowEvents().copyText(text);
    } else { // the browsers' chat shows what the desktop's shows; a clipboard text is not chat
        windowEvents().newMessage(from, text, true);
        browserEvents().sendWebSocketMessage(text, from.getDevName(), QString(), 0,
                                             from.getDevMode(), QString(), true, false, true);
    }
}
