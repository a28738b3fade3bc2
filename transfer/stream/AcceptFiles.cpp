/*
 * Decides whether an offer is taken without a question, builds the request that holds an offer,
 * and hands such a request to the window. Ownership travels in the returned pointer: null means
 * the window holds the request.
 */
#include "transfer/stream/AcceptFiles.h"

#include "base/Config.h"
#include "transfer/stream/AutoAcceptLimit.h"
#include "transfer/stream/Log.h"
#include "transfer/stream/WindowEvents.h"

bool acceptsUnasked(const Config& settings, const QString& remoteIp,
                    const std::vector<LFile*>& files) {
    // Tested first, so that offers made while automatic acceptance is off use up none of the
    // address's allowance.
    if (!settings.accept_recv_files)
        return false;
    const long long entries = entryCount(files);
    if (AutoAcceptLimit::global().admit(remoteIp, entries, AutoAcceptLimit::Clock::now()))
        return true;
    qCWarning(lcTransfer).noquote()
        << "an offer of" << entries << "entries from" << remoteIp << "waits for the user: more than"
        << AutoAcceptLimit::entriesPerMinute << "a minute from one address are not taken unasked";
    return false;
}

std::unique_ptr<AcceptFiles> askUser(WindowEvents& events, std::unique_ptr<AcceptFiles> request) {
    // release only forgets the pointer and does not touch the object, which the window may already
    // have disposed of.
    if (events.askToReceive(request.get()))
        request.release(); // the window's now
    return request;
}

std::unique_ptr<AcceptFiles> fileRequest(const Device& peer, bool enc, std::vector<LFile*> files,
                                         std::unique_ptr<TCPClient> client) {
    auto request = std::make_unique<AcceptFiles>();
    request->device = peer;
    request->enc = enc;
    // The entries are plain pointers, so destroying the request does not free them.
    request->files = std::move(files);
    request->client = std::move(client);
    return request;
}
