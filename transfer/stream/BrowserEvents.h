#pragma once

#include <QMetaType>
#include <QString>

// One chat event for the browsers: a text or a file notice as the desktop shows it.
struct ChatNotice {
    QString message; // the text, or the file's name
    QString devName;
    QString filePath;
    int messageType = 0; // 0 a text, 1 a picture, 2 another file
    int devType = 0;
    QString fileSize;
    bool isLeft = false;
    bool isClip = false;
    bool isFile = false;
    // Why the entry failed; empty for a text and for an entry that arrived. Pages read only the
    // fields above, so it stays out of what they get.
    QString failReason;
};

Q_DECLARE_METATYPE(ChatNotice)

// What the peer service and the transfers push to the browsers of the web service. Any thread
// may call.
class BrowserEvents {
public:
    virtual ~BrowserEvents() = default;

    // One chat event for every open browser channel.
    virtual void sendWebSocketMessage(const ChatNotice& notice) = 0;
    // The list of online peers changed.
    virtual void sendDeviceList() = 0;
};
