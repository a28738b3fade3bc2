#pragma once

#include <QString>

class Device;

// A chat text that arrived from `from` in its encrypted form, by whichever protocol: decrypted
// with the group's key and shown, on the desktop and to the browsers; a clipboard text is put
// on the clipboard instead of reaching the browsers.
void deliverChatText(const Device& from, const QString& encrypted, bool clip);
