#pragma once

#include "http/HttpServer.h"
#include "web/ArchiveCache.h"

#include <QObject>
#include <QString>

#include <memory>

class BrowserRequests;
class Config;
class Corvane;
class PeerSignals;
class QTimer;
class TokenDBUtil;
struct ChatNotice;

// The program's web service: the HTTP server of the shared port and the notices that the core
// and the transfers push to the browsers. While an instance lives, the notices its events emit
// go to it, and so do the requests of the port that the core hands over; its routes, channels
// and access rules come with the web page.
class LHttpServer {
public:
    // What the web service works with; all of it outlives the service.
    struct Services {
        const Config& settings; // open access or not
        PeerSignals& events;    // the desktop hears of the browsers, the browsers of the peers
        Corvane* core;          // where the browsers' texts and uploads go; none: no peer online
        TokenDBUtil& tokens;    // the browsers the user admitted
    };

    // Archives left in the cache from before are removed; those nobody fetches are swept by
    // `archives` from then on.
    explicit LHttpServer(const Services& services, const ArchiveCache::Rules& archives = {});
    ~LHttpServer();
    LHttpServer(const LHttpServer&) = delete;
    LHttpServer& operator=(const LHttpServer&) = delete;

    // One chat event for every open browser channel: a text or a file notice as the desktop
    // shows it.
    static void sendWebSocketMessage(const ChatNotice& notice);
    // The list of online peers, to every open browser channel.
    void sendDeviceList();

    // The routes of the browser application; requests of the shared port are served here.
    HttpServer& getHttpServer() { return httpServer; }

private:
    void addRoutes();

    const Config& settings;
    PeerSignals& events;
    Corvane* core;
    TokenDBUtil& tokens;
    HttpServer httpServer;
    std::unique_ptr<BrowserRequests> requests;
    std::unique_ptr<QObject> notices; // the context of the connections to the notices
    std::unique_ptr<QTimer> archiveSweep;
};
