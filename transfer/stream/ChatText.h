#pragma once

#include <QString>

#include <functional>

class Config;
class Device;
class PeerEvents;

namespace ChatText {
// The longest chat text a peer or a browser may send, in bytes of UTF-8: the largest round
// figure whose encrypted form, with the header and the sender's description, still fits one
// first-generation record, so that both protocols carry the same texts.
inline constexpr int maxTextBytes = 1'000'000;
// That text encrypted, as it travels: whole AES blocks (the padding adds one to a text of whole
// blocks), two hexadecimal digits a byte.
inline constexpr int maxCipherChars = 2 * 16 * (maxTextBytes / 16 + 1);

// Why a text in its encrypted form, or once decrypted (`utf8Bytes` long), is refused; empty
// when it is within the bound.
QString cipherRefusal(qsizetype cipherChars);
QString textRefusal(qsizetype utf8Bytes);
// Why a text of this computer past the bound is not sent, in the words its bubble shows.
QString tooLongNote();
} // namespace ChatText

// Whether `from` may replace the clipboard. The peer service hands in its own: only a peer it
// lists at the address the text came from. Without one no text reaches the clipboard.
using ClipboardGate = std::function<bool(const Device& from)>;

// Where the chat texts that arrive go: shown through `events`, read with the group's key of
// `settings`, put on the clipboard only when `gate` lets their sender.
struct ChatTextRoute {
    PeerEvents& events;
    const Config& settings;
    const ClipboardGate& gate;
};

// A chat text that arrived from `from` in its encrypted form, by whichever protocol: decrypted
// with the group's key and shown, on the desktop and to the browsers. A clipboard text is put
// on the clipboard instead of reaching the browsers, when the gate lets its sender (its bubble
// then says so and names the sender); otherwise it is shown as a plain text. A text over the
// bound is logged with its sender and dropped, before it is decrypted when its encrypted form
// already says so.
void deliverChatText(const ChatTextRoute& route, const Device& from, const QString& encrypted,
                     bool clip);

// The bubble of a text that replaced the clipboard: by whom, then the text.
QString clipboardBubble(const Device& from, const QString& text);
