#pragma once

#include <QString>

class Device;

// A chat text that arrived from `from` in its encrypted form, by whichever protocol: decrypted
// with the group's key and shown; a clipboard text is also put on the clipboard.
void deliverChatText(const Device& from, const QString& encrypted, bool clip);
