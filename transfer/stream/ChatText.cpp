/*
 * Takes an encrypted chat text through size checks and decryption to the desktop, then to either
 * the clipboard or the browsers. The refusal helpers return an empty string for a text within
 * bounds, so deliverChatText stops at the first non-empty reason and logs it.
 */
#include "transfer/stream/ChatText.h"

#include "base/Config.h"
#include "crypto/mUtils.h"
#include "device/Device.h"
#include "transfer/stream/Log.h"
#include "transfer/stream/PeerEvents.h"

#include <QLocale>

namespace ChatText {

QString cipherRefusal(qsizetype cipherChars) {
    if (cipherChars <= maxCipherChars)
        return {};
    return QStringLiteral("its encrypted form of %1 bytes holds more than %2 bytes of text")
        .arg(cipherChars)
        .arg(maxTextBytes);
}

QString textRefusal(qsizetype utf8Bytes) {
    if (utf8Bytes <= maxTextBytes)
        return {};
    return QStringLiteral("it holds %1 bytes of text, more than %2")
        .arg(utf8Bytes)
        .arg(maxTextBytes);
}

QString tooLongNote() {
    return QStringLiteral("文本超过 %1 字节，对方不会接收")
        .arg(QLocale(QLocale::Chinese, QLocale::China).toString(maxTextBytes));
}

} // namespace ChatText

namespace {
void logRefused(const Device& from, const QString& why) {
    qCWarning(lcTransfer).noquote() << "refused a chat text from" << from.getDevName() << "at"
                                    << from.getDevIp() << "because" << why;
}
} // namespace

QString clipboardBubble(const Device& from, const QString& text) {
    return QStringLiteral("剪贴板已被「") + from.getDevName() + QStringLiteral("」（") +
           from.getDevIp() + QStringLiteral("）发来的文本替换：\n") + text;
}

void deliverChatText(const ChatTextRoute& route, const Device& from, const QString& encrypted,
                     bool clip) {
    PeerEvents& events = route.events;
    const ClipboardGate& gate = route.gate;
    // The bound is 2 * 16 * (1000000 / 16 + 1) = 2000032 characters, tested before any work goes
    // into decryption.
    if (const QString why = ChatText::cipherRefusal(encrypted.size()); !why.isEmpty())
        return logRefused(from, why);
    const QString text = mUtils::decMessage(encrypted, route.settings.messageKey);
    // Padding lets an encrypted form within its bound hold up to 1000015 bytes, so the text is
    // measured again. The measure is UTF-8, not QString characters: 400000 Chinese characters of
    // three bytes each make 1200000 bytes.
    if (const QString why = ChatText::textRefusal(text.toUtf8().size()); !why.isEmpty())
        return logRefused(from, why);
    // An empty gate counts as a refusal and is tested first, because calling an empty
    // std::function throws. Clearing clip sends the text down the plain chat branch, browsers
    // included.
    if (clip && !(gate && gate(from))) {
        qCWarning(lcTransfer).noquote()
            << "clipboard text from" << from.getDevIp()
            << "shown only: its sender is not a listed peer at that address";
        clip = false;
    }
    if (clip) {
        events.newMessage(from, clipboardBubble(from, text), true);
        events.copyText(text);
    } else { // the browsers' chat shows what the desktop's shows; a clipboard text is not chat
        events.newMessage(from, text, true);
        ChatNotice notice;
        notice.message = text;
        notice.devName = from.getDevName();
        notice.devType = from.getDevMode();
        notice.isLeft = true;
        notice.isFile = true;
        events.sendWebSocketMessage(notice);
    }
}
