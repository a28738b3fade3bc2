/*
 * Builds the request for an incoming transfer and offers it to the window: a null return from
 * askUser means the window has taken ownership, otherwise the caller gets the request back.
 */
#include "transfer/AcceptFiles.h"

#include "transfer/WindowEvents.h"

std::unique_ptr<AcceptFiles> askUser(std::unique_ptr<AcceptFiles> request) {
    if (windowEvents().requstRecvFiles(request.get()))
        request.release(); // the window's now
    return request;
}

std::unique_ptr<AcceptFiles> fileRequest(const Device& peer, bool enc, std::vector<LFile*> files,
                                         std::unique_ptr<TCPClient> client) {
    auto request = std::make_unique<AcceptFiles>();
    request->device = peer;
    request->enc = enc;
    request->files = std::move(files);
    request->client = std::move(client);
    return request;
}
