#include "transfer/ChatText.h"

#include "app/Config.h"
#include "core/Device.h"
#include "crypto/mUtils.h"
#include "transfer/WindowEvents.h"

void deliverChatText(const Device& from, const QString& encrypted, bool clip) {
    const QString text = mUtils::decMessage(encrypted, config.messageKey);
    windowEvents().newMessage(from, text, true);
    if (clip)
        windowEvents().copyText(text);
}
