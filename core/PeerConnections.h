#pragma once

#include "transfer/stream/ChatText.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class Config;
class DataDec;
class Device;
class StreamReceiver;
class LFile;
class PeerEvents;
class TCPClient;
struct AcceptFiles;

// Where the connections of the shared port that speak HTTP go: the web service hands one to
// the peer service.
class BrowserRequests {
public:
    virtual ~BrowserRequests() = default;
    // Serves the request on `client` on the calling thread (a WebSocket for its whole life);
    // `prefix` holds the bytes already read from it. The caller closes the connection after.
    virtual void newClient(TCPClient* client, const QString& prefix) = 0;
};

// The connections of the shared port, from accept on: each gets its place among the
// connections the port holds and a thread, then goes by its first bytes to the stream protocol,
// to the first-generation records or to the web service.
class PeerConnections {
public:
    using Heard = std::function<void(const Device& peer)>;

    // Texts, cards and questions go to `events`, the stream protocol to `files`; a peer that a
    // record describes is told to `heard`, and `gate` says who may replace the clipboard.
    PeerConnections(PeerEvents& events, const Config& settings, StreamReceiver& files, Heard heard,
                    ClipboardGate gate);
    PeerConnections(const PeerConnections&) = delete;
    PeerConnections& operator=(const PeerConnections&) = delete;

    // A connection the listener accepted: closed at once when the port holds as many as it may,
    // otherwise handled on a connection thread.
    void accepted(std::unique_ptr<TCPClient> client);
    // One connection on the calling thread, from its first bytes until it is closed (or handed
    // to the window with an offer that waits for the user).
    void handle(std::unique_ptr<TCPClient> client);
    // Carries out the user's answer to an incoming transfer on a thread of its own, then
    // disposes of the request.
    void answer(AcceptFiles* request, bool accepted);
    // Where the requests of browsers go; none: they are closed unanswered.
    void setBrowserRequests(BrowserRequests* browsers) { this->browsers = browsers; }

    // How long an accepted connection may take, from accept to its last byte, to send its first
    // record (the greeting of the stream protocol, or a first-generation record with the entries
    // of an offer), and how long it may stay silent after that; a connection past either is
    // closed.
    static void setTimeouts(int firstRecordMs, int idleMs);

private:
    void startStreamProtocol(std::unique_ptr<TCPClient> client);
    bool handleOffer(std::unique_ptr<TCPClient>& client, DataDec& dec, int count,
                     const Device& peer);
    bool handleRecord(std::unique_ptr<TCPClient>& connection, std::vector<signed char>& buffer,
                      int command);
    void receiveLegacy(bool accept, const Device& sender, bool enc,
                       const std::vector<LFile*>& files,
                       const std::unique_ptr<TCPClient>& connection);
    QString httpPrefix(const signed char* opening, int size) const;

    PeerEvents& events;
    const Config& settings;
    StreamReceiver& files;
    Heard heard;
    ClipboardGate gate;
    std::atomic<BrowserRequests*> browsers{nullptr};
};
