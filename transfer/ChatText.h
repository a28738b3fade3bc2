#pragma once

#include <QString>

class Device;

// A chat text that arrived from `from` in its encrypted form, by whichever protocol: decrypted
// with the group's key and shown, on the desktop and to the browsers. A clipboard text is put
// on the clipboard instead of reaching the browsers, when the clipboard gate lets its sender
// (its bubble then says so and names the sender); otherwise it is shown as a plain text.
void deliverChatText(const Device& from, const QString& encrypted, bool clip);

// Whether `from` may replace the clipboard. The peer service sets it: only a peer it lists at
// the address the text came from. Until one is set no text reaches the clipboard.
using ClipboardGate = bool (*)(const Device& from);
void setClipboardGate(ClipboardGate gate);

// The bubble of a text that replaced the clipboard: by whom, then the text.
QString clipboardBubble(const Device& from, const QString& text);
