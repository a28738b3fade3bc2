#pragma once

#include "transfer/stream/PeerEvents.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <thread>

class TCPClient;

namespace fuzz {

// One connection over a socket pair: a thread writes the input into the far end and then ends
// its sending side, so the code under test reads the bytes, then the end of the stream; what
// it writes back is read and dropped. Nothing goes through a network.
class PeerFeed {
public:
    PeerFeed(const std::uint8_t* data, std::size_t size);
    ~PeerFeed();
    PeerFeed(const PeerFeed&) = delete;
    PeerFeed& operator=(const PeerFeed&) = delete;

    // The near end, for the code under test (once).
    std::unique_ptr<TCPClient> take();

private:
    std::unique_ptr<TCPClient> near;
    int far = -1;
    std::thread writer, reader;
};

// The window as the receivers see it, holding them to what they announced: an entry that ends
// as received has a regular file of its announced size at the path it names, inside the
// receive folder, and one that ends failed leaves no file shorter than announced under its
// name. Consent is never asked: automatic acceptance is on. Handed to the receivers it checks;
// what goes to the browsers is dropped.
class EntryCheck : public PeerEvents {
public:
    explicit EntryCheck(QString receiveFolder);

    void newMessage(const Device&, const QString&, bool) override {}
    void textFailed(const QString&, const Device&, const QString&) override {}
    void newWebClient(const QString&, const QString&) override {}
    void fileCard(const FileCard& card) override;
    void fileProgress(const QString&, int) override {}
    void fileEnded(const QString& uuid, bool completed, const QString& filePath,
                   const QString& reason) override;
    bool askToReceive(AcceptFiles* acceptFiles) override;
    void copyText(const QString&) override {}
    void afterPendingEvents(std::function<void()> job) override { job(); }
    void sendWebSocketMessage(const ChatNotice&) override {}
    void sendDeviceList() override {}

private:
    struct Announced {
        mlong size = 0;
    };
    QString inbox;
    std::map<QString, Announced> open; // by uuid
    std::set<QString> whole;           // paths of the entries that came whole
};

} // namespace fuzz
