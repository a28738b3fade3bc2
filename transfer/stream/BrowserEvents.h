#pragma once

#include <QString>

class TCPClient;

// What the peer service and the transfers push to the browsers of the web service, and the
// connections of the shared port that speak HTTP. Any thread may call; until the web service
// installs itself every notice is dropped and no request is answered.
class BrowserEvents {
public:
    virtual ~BrowserEvents() = default;

    // One chat event for every open browser channel: a text or a file notice as the desktop
    // shows it. messageType 0 is a text, 1 a picture, 2 another file.
    virtual void sendWebSocketMessage(const QString& message, const QString& devName,
                                      const QString& filePath, int messageType, int devType,
                                      const QString& fileSize, bool isLeft, bool isClip,
                                      bool isFile) = 0;
    // The list of online peers changed.
    virtual void sendDeviceList() = 0;
    // Serves the request on `client` on the calling thread (a WebSocket for its whole life);
    // `prefix` holds the bytes already read from it. The caller closes the connection after.
    virtual void newClient(TCPClient* client, const QString& prefix) = 0;
};

BrowserEvents& browserEvents();
void setBrowserEvents(BrowserEvents* events);
