#include "transfer/ChatText.h"

#include "app/Config.h"
#include "core/Device.h"
#include "crypto/mUtils.h"
#include "transfer/BrowserEvents.h"
#include "transfer/WindowEvents.h"

void deliverChatText(const Device& from, const QString& encrypted, bool clip) {
    const QString text = mUtils::decMessage(encrypted, config.messageKey);
    windowEvents().newMessage(from, text, true);
    if (clip)
        windowEvents().copyText(text);
    else // the browsers' chat shows what the desktop's shows; a clipboard text is not chat
        browserEvents().sendWebSocketMessage(text, from.getDevName(), QString(), 0,
                                             from.getDevMode(), QString(), true, false, true);
}
