#pragma once

#include "core/PeerConnections.h"
#include "core/PeerSignals.h"
#include "device/Device.h"

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Config;
class StreamSender;
class StreamReceiver;
class LFile;
struct FileTransfer;
class DataEnc;
struct AcceptFiles;
class TCPClient;
class TCPServer;
class UDPClient;
class UDPServer;

using DeviceMap = std::map<QString, Device>;

// The peer service: announces this computer on every subnet, keeps the map of peers it hears,
// serves the shared TCP port, carries chat texts and owns the transfers. Whatever it and the
// transfers raise, on any thread, becomes one of its signals (PeerSignals), which the window and
// the web service connect to.
class Corvane : public PeerSignals {
public:
    // Reads and changes (the ports) `settings`, which outlive it.
    explicit Corvane(Config& settings, QObject* parent = nullptr);
    ~Corvane() override;
    Corvane(const Corvane&) = delete;
    Corvane& operator=(const Corvane&) = delete;

    void updateMDevices();
    QList<Device> getMDevices() const;
    DeviceMap getOnLineDevices() const;
    // Whether `peer` is listed, at its address and port.
    bool lists(const Device& peer) const;
    // The key `peer` is listed under in getOnLineDevices(): "address:port".
    static QString peerKey(const Device& peer);
    void noticeDeviceOnLineByIp(const QString& ip) const;
    void noticeDeviceOffLineByIp(const QString& ip) const;

    // One connection of the shared port on the calling thread (PeerConnections::handle).
    void handleTcp(std::unique_ptr<TCPClient> client);
    // The bounds on the opening and the silence of every connection
    // (PeerConnections::setTimeouts).
    static void setConnectionTimeouts(int firstRecordMs, int idleMs);
    // Starts the three loops, in the order accept, receive, probe.
    void startThreads();
    // One pass of the probe loop at `now` (milliseconds since 1970): the adapter list is read
    // again and each adapter sends a probe; then the silent peers are dropped, whether or not
    // any adapter is up, and the browsers are told when that changed the list.
    void probeOnce(long long now);
    // Drops from `peers` every one last heard more than 20 s before `now`; how many went.
    static std::size_t expireSilent(DeviceMap& peers, long long now);
    // At most this many peers are listed: a host that announces thousands of forged ones must
    // not grow the list, and every browser's copy of it, without end.
    static constexpr std::size_t maxListedPeers = 512;
    // Puts `d` into `peers` under `key`; beyond maxListedPeers the one heard from longest ago
    // goes. Whether the list as it shows changed.
    static bool listPeer(DeviceMap& peers, const QString& key, const Device& d);

    // A chat text to `target`, or to every online peer when it is null. Each peer it cannot
    // be sent to (no adapter on its subnet, a refused or unanswered connection), or the lack
    // of any peer, is told to the window as a failure of the text `textId`.
    void broadcastMessage(Device* target, const QString& text, bool clip, bool toWeb,
                          const QString& textId = QString());

    // Sends the first `count` entries to `target`, by the stream protocol to peers of version 4
    // or more, else by the first-generation one. Takes ownership of the entries. When the peer
    // cannot be reached, each of them is shown as a card that ends failed with the cause.
    void sendFile(const Device& target, std::vector<LFile*> files, int count);
    // Carries out the user's answer to an incoming transfer (sigAskToReceive) on a thread of
    // its own, then disposes of the request.
    void answerFileRequest(AcceptFiles* request, bool accepted);
    StreamReceiver& streamReceiver() { return *receiving; }
    // Where the requests of browsers on the shared port go: the web service hands itself in
    // while it lives (null: it is gone).
    void setBrowserRequests(BrowserRequests* browsers);

    // Moves the service to new ports while it runs: the new listener and datagram socket are
    // opened first, so a port that cannot be had changes nothing; then the loops move over,
    // the settings' tcpPort and udpPort follow, and every subnet hears the new port at once.
    // Connections already accepted go on. GUI thread only, like close().
    enum class PortChange { Done, TcpRefused, UdpRefused };
    PortChange reopenPorts(int tcpPort, int udpPort);
    int listeningTcpPort() const;
    // False when the TCP port could not be had at start-up (another program holds it): no file
    // and no browser reaches this copy until the port is changed.
    bool servesTcp() const;
    // False when the datagram port could not be had: no peer is heard until it is changed.
    bool servesUdp() const;

    // Offline notices, sockets closed, loops stopped. Safe to call more than once.
    void close();
    // False when a worker was still running when close() stopped waiting for it (a disk that
    // stalls): the objects it uses must then never be freed.
    bool allWorkersLeft() const { return workersLeft; }

    // The first own address that shares a subnet with `ip`.
    static const Device* adapterFor(const QList<Device>& adapters, const QString& ip);

private:
    // Thread bodies: the UDP receive loop, the probe loop and the TCP accept loop.
    void handleUdp();
    void scanDevices();
    void createTcpServer();
    // Lists a peer that was heard, or takes it off; the browsers hear of a change.
    void addDevice(const Device& d);
    void removeDevice(const Device& d);
    Device unconnectedSelf() const;
    Device ownAddress(const Device& adapter) const;

    void notice(int command, const QString& ip) const;
    // The peers a text goes to: the target, or a copy of every online peer.
    std::vector<Device> recipients(const Device* target) const;
    // One datagram as it came from `source`, the address the network delivered it from.
    void handleDatagram(const char* bytes, int size, const QString& source);
    void handleMute(int command);
    bool sleepWhileRunning(int ms);
    std::shared_ptr<UDPServer> udp() const;
    std::shared_ptr<TCPServer> tcp() const;
    template <class Server>
    void replaceServer(std::shared_ptr<Server>& current, std::shared_ptr<Server> fresh,
                       std::thread& loop, void (Corvane::*body)());

    Config& settings;
    DeviceMap mMap;
    QList<Device> mDevices;
    std::atomic<bool> running{true};
    std::atomic<bool> workersLeft{true};
    // Replaced while the service runs (reopenPorts): every user takes a copy under the lock.
    mutable std::mutex serversMutex;
    std::shared_ptr<UDPServer> udpServer;
    std::shared_ptr<TCPServer> tcpServer;
    std::unique_ptr<StreamReceiver> receiving;
    std::unique_ptr<StreamSender> sending;
    std::unique_ptr<PeerConnections> connections;
    int savedVolume = 0;
    bool muted = false;

    std::mutex sleepMutex;
    std::condition_variable wake;
    std::thread acceptLoop, receiveLoop, probeLoop;
};

int udpSend(UDPServer* socket, DataEnc* enc, const QString& ip, int port);
int udpSend(UDPClient* socket, DataEnc* enc, const QString& ip, int port);
// Connects and sends the preamble; null when the peer cannot be reached.
std::unique_ptr<TCPClient> makeSocket(const QString& ip, int port);
