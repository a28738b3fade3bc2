#pragma once

#include <QString>

#include <memory>

class BrowserEvents;

// The program's web service. So far only the notices that the core and the transfers push to
// the browsers; the service itself (routes, channels, access) comes with the web page. While
// an instance lives, it is where those notices go.
class LHttpServer {
public:
    LHttpServer();
    ~LHttpServer();
    LHttpServer(const LHttpServer&) = delete;
    LHttpServer& operator=(const LHttpServer&) = delete;

    // One chat event for every open browser channel: a text or a file notice as the desktop
    // shows it. messageType 0 is a text, 1 a picture, 2 another file.
    static void sendWebSocketMessage(const QString& message, const QString& devName,
                                     const QString& filePath, int messageType, int devType,
                                     const QString& fileSize, bool isLeft, bool isClip,
                                     bool isFile);
    // The list of online peers, to every open browser channel.
    static void sendDeviceList();

private:
    std::unique_ptr<BrowserEvents> notices;
};
