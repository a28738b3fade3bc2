#include "web/LHttpServer.h"

void LHttpServer::sendWebSocketMessage(const QString&, const QString&, const QString&, int, int,
                                       const QString&, bool, bool, bool) {
    // No browser channel can be open yet: the web service does not listen so far.
}
