// The stream protocol after the greeting, as any host of the network may speak it, with
// automatic acceptance on: texts, media syncs, and transfers with their headers and chunks.
// After each, nothing exists outside the scratch receive folder, and no entry left a file under
// its name shorter than it announced.
#include "base/Config.h"
#include "device/Device.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PeerFeed.h"
#include "net/ConnectionRegistry.h"
#include "net/TCPClient.h"
#include "transfer/stream/StreamReceiver.h"

using fuzz::check;

namespace {
fuzz::Scratch* home = nullptr;
fuzz::Scratch* scratch = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    home = new fuzz::Scratch; // both live until the process ends
    scratch = new fuzz::Scratch;
    config.configDir = QString::fromStdString(home->root().native());
    config.filePath = scratch->recvText() + QLatin1Char('/');
    config.accept_recv_files = true;
    config.userName = QStringLiteral("Desk");
    ConnectionRegistry::global().open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scratch->clear();
    Device peer;
    peer.setDevName(QStringLiteral("Phone"));
    peer.setDevIp(QStringLiteral("192.168.1.20"));
    peer.setDevPort(5856);
    peer.setDataVersion(4);
    {
        fuzz::EntryCheck window(scratch->recvText());
        fuzz::PeerFeed feed(data, size);
        StreamReceiver server(window, config);
        server.setStallBound(2000);
        server.serve(peer, feed.take());
    }
    for (const std::string& path : scratch->outside())
        fuzz::fail("a transfer made " + path + " outside the receive folder");
    return 0;
}
