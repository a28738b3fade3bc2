#pragma once

#include "device/Device.h"
#include "net/TCPClient.h"
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/FileTransfer.h"

#include <QMetaType>

#include <memory>
#include <vector>

class Config;
class LFile;
class WindowEvents;

// A pending incoming transfer handed to the window for the user's consent. It owns the open
// connection (and, for the stream protocol, the transfer and its stream) until the answer has
// been carried out.
struct AcceptFiles {
    Device device;
    bool enc = false;
    std::vector<LFile*> files;
    std::unique_ptr<TCPClient> client;
    std::unique_ptr<FileTransfer> transfer;   // stream protocol only
    std::unique_ptr<CustomDataStream> stream; // stream protocol only
};

Q_DECLARE_METATYPE(AcceptFiles*)

// Offers an incoming transfer to the user through `events`. Null when the window took the request
// (its answer goes to answerFileRequest, which disposes of it); otherwise nobody can be asked and
// the request comes back for the caller to refuse.
std::unique_ptr<AcceptFiles> askUser(WindowEvents& events, std::unique_ptr<AcceptFiles> request);

// Whether an offer of `files` from the host at `remoteIp` is taken without a question:
// automatic acceptance is on and that host stays within AutoAcceptLimit; beyond it the offer
// goes to the user.
bool acceptsUnasked(const Config& settings, const QString& remoteIp,
                    const std::vector<LFile*>& files);

// A request for the entries that `peer` offers on `client`, scrambled or not.
std::unique_ptr<AcceptFiles> fileRequest(const Device& peer, bool enc, std::vector<LFile*> files,
                                         std::unique_ptr<TCPClient> client);
