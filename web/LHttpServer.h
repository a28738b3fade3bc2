#pragma once

#include "http/HttpServer.h"
#include "web/ArchiveCache.h"

#include <QString>

#include <memory>

class BrowserEvents;
class QTimer;

// The program's web service: the HTTP server of the shared port and the notices that the core
// and the transfers push to the browsers. While an instance lives, requests and notices go to
// it; its routes, channels and access rules come with the web page.
class LHttpServer {
public:
    // Archives left in the cache from before are removed; those nobody fetches are swept by
    // `archives` from then on.
    explicit LHttpServer(const ArchiveCache::Rules& archives = {});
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

    // The routes of the browser application; requests of the shared port are served here.
    HttpServer& getHttpServer() { return httpServer; }

private:
    HttpServer httpServer;
    std::unique_ptr<BrowserEvents> notices;
    std::unique_ptr<QTimer> archiveSweep;
};
