#include "web/LHttpServer.h"

#include "transfer/BrowserEvents.h"

namespace {
class Notices final : public BrowserEvents {
public:
    explicit Notices(const HttpServer& server) : server(server) {}

    void sendWebSocketMessage(const QString& message, const QString& devName,
                              const QString& filePath, int messageType, int devType,
                              const QString& fileSize, bool isLeft, bool isClip,
                              bool isFile) override {
        LHttpServer::sendWebSocketMessage(message, devName, filePath, messageType, devType,
                                          fileSize, isLeft, isClip, isFile);
    }
    void sendDeviceList() override { LHttpServer::sendDeviceList(); }
    void newClient(TCPClient* client, const QString& prefix) override {
        server.newClient(client, prefix);
    }

private:
    const HttpServer& server;
};
} // namespace

LHttpServer::LHttpServer() : notices(std::make_unique<Notices>(httpServer)) {
    setBrowserEvents(notices.get());
}

LHttpServer::~LHttpServer() {
    setBrowserEvents(nullptr);
}

void LHttpServer::sendWebSocketMessage(const QString&, const QString&, const QString&, int, int,
                                       const QString&, bool, bool, bool) {
    // No browser channel can be open yet: the web service does not listen so far.
}

void LHttpServer::sendDeviceList() {}
