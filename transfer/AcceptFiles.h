#pragma once

#include "core/Device.h"
#include "net/TCPClient.h"
#include "transfer/CustomDataStream.h"
#include "transfer/FileTransfer.h"

#include <QMetaType>

#include <memory>
#include <vector>

class LFile;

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
