// A connection to the shared port, as any host of the network may open one, with automatic
// acceptance on: the first-generation records (texts, media queries, file offers and their
// data) and the opening of a browser's request. After each, nothing exists outside the scratch
// receive folder, and no entry left a file under its name shorter than it announced.
#include "base/Config.h"
#include "core/PeerConnections.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PeerFeed.h"
#include "net/ConnectionRegistry.h"
#include "net/TCPClient.h"
#include "transfer/stream/StreamReceiver.h"

#include <QDir>

using fuzz::check;

namespace {
fuzz::Scratch* home = nullptr;    // the settings' folder, the media store's database
fuzz::Scratch* scratch = nullptr; // the receive folder
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    home = new fuzz::Scratch; // both live until the process ends
    scratch = new fuzz::Scratch;
    config.configDir = QString::fromStdString(home->root().native());
    config.filePath = scratch->recvText() + QLatin1Char('/');
    config.accept_recv_files = true;
    config.web_service = true;
    config.userName = QStringLiteral("Desk");
    // An input is over when its bytes are: nothing waits on a silent peer.
    PeerConnections::setTimeouts(2000, 2000);
    ConnectionRegistry::global().open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scratch->clear();
    {
        fuzz::EntryCheck window(scratch->recvText());
        fuzz::PeerFeed feed(data, size);
        // No peer service behind it: no peer is listed, no browser is served, and the stream
        // protocol goes to a receiver of its own.
        StreamReceiver files(window, config);
        files.setStallBound(2000);
        PeerConnections connections(window, config, files, {}, {});
        connections.handle(feed.take());
    }
    for (const std::string& path : scratch->outside())
        fuzz::fail("a connection made " + path + " outside the receive folder");
    return 0;
}
