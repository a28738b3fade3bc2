#include "core/Corvane.h"

#include "base/CodeUtils.h"
#include "base/Config.h"
#include "base/StringLockManager.h"
#include "base/TimeTools.h"
#include "base/Utils.h"
#include "core/Log.h"
#include "core/SourceRate.h"
#include "crypto/mUtils.h"
#include "http/HttpParse.h"
#include "net/Commands.h"
#include "net/ConnectionCaps.h"
#include "net/ConnectionRegistry.h"
#include "net/ConnectionThreads.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"
#include "net/NetWorldUtils.h"
#include "net/PeerProtocol.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"
#include "net/UDPClient.h"
#include "net/UDPServer.h"
#include "platform/NetworkAdapters.h"
#include "store/MediaIdPathDBUtil.h"
#include "transfer/legacy/LegacyTransfer.h"
#include "transfer/stream/AcceptFiles.h"
#include "transfer/stream/ChatText.h"
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/EntryRelease.h"
#include "transfer/stream/FailReasons.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/SendProgressCallback.h"
#include "transfer/stream/StreamProtocol.h"
#include "transfer/stream/StreamReceiver.h"
#include "transfer/stream/StreamSender.h"
#include "transfer/stream/WindowProgressCallback.h"

#include <QtEndian>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

namespace {
constexpr int probeIntervalMs = 5000;
constexpr long long expiryMs = 20000;
constexpr int shortTextLimit = 700;
// Large enough for any datagram: a 700-character text of three-byte characters is already
// more than 4 KiB once encrypted and written as hex.
constexpr int receiveBufferSize = 65536;
// Quitting waits this long for the connection threads once their sockets are shut down; they
// only have to notice and unwind, which takes milliseconds unless a disk stalls.
constexpr int workerGraceMs = 5000;

std::mutex& mapLock() {
    return *StringLockManager::getStringLock("mMapMutex");
}
std::mutex& devicesLock() {
    return *StringLockManager::getStringLock("mDevicesMutex");
}

// Every peer's address is the one the network delivered its datagram or connection from (the
// claimed one is replaced when they differ), so a key names what a stranger cannot claim.
QString keyOf(const Device& d) {
    return Corvane::peerKey(d);
}

QString addressText(const sockaddr_in& from) {
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) ? QString::fromLatin1(text)
                                                                   : QString();
}

long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isOwnHostAddress(const QString& ip) {
    const std::vector<QString> own = platform::hostAddresses();
    return std::find(own.begin(), own.end(), ip) != own.end();
}

int sendDatagram(UDPClient& socket, const QByteArray& datagram, const QString& ip, int port) {
    return socket.sendto(ip, port, datagram.constData(), int(datagram.size()), 0);
}

} // namespace

Corvane::Corvane(Config& settings, QObject* parent) : PeerSignals(parent), settings(settings) {
    // The clipboard gate: a peer listed at the address its text came from.
    ClipboardGate listed = [this](const Device& from) { return lists(from); };
    receiving = std::make_unique<StreamReceiver>(*this, settings, listed);
    sending = std::make_unique<StreamSender>(*this, settings);
    connections = std::make_unique<PeerConnections>(
        *this, settings, *receiving, [this](const Device& d) { addDevice(d); }, listed);
    ConnectionRegistry::global().open();
    updateMDevices();
    udpServer = std::make_shared<UDPServer>(settings.udpPort);
    tcpServer = std::make_shared<TCPServer>(settings.tcpPort);
    tcpServer->bind();
    for (const Device& d : getMDevices())
        noticeDeviceOnLineByIp(d.getDevBrotIp());
}

Corvane::~Corvane() {
    close();
    for (std::thread* t : {&acceptLoop, &receiveLoop, &probeLoop})
        if (t->joinable())
            t->join();
}

void Corvane::setBrowserRequests(BrowserRequests* browsers) {
    connections->setBrowserRequests(browsers);
}

std::shared_ptr<UDPServer> Corvane::udp() const {
    std::lock_guard<std::mutex> hold(serversMutex);
    return udpServer;
}

std::shared_ptr<TCPServer> Corvane::tcp() const {
    std::lock_guard<std::mutex> hold(serversMutex);
    return tcpServer;
}

int Corvane::listeningTcpPort() const {
    return tcp()->getPort();
}

bool Corvane::servesTcp() const {
    return tcp()->isListening();
}

bool Corvane::servesUdp() const {
    return udp()->getFd() >= 0;
}

Corvane::PortChange Corvane::reopenPorts(int tcpPort, int udpPort) {
    // A port that could not be had at start-up is tried again even when it stays the same.
    const bool tcpMoves = tcpPort != tcp()->getPort() || !servesTcp();
    const bool udpMoves = udpPort != udp()->getPort() || !servesUdp();
    auto listener = tcpMoves ? std::make_shared<TCPServer>(tcpPort) : nullptr;
    if (listener && listener->bind() < 0)
        return PortChange::TcpRefused;
    auto socket = udpMoves ? std::make_shared<UDPServer>(udpPort) : nullptr;
    if (socket && socket->getFd() < 0)
        return PortChange::UdpRefused;
    if (!running)
        return PortChange::Done;
    if (listener) {
        // Both listeners are open for a moment, so every announcement names a live port.
        settings.tcpPort = tcpPort;
        replaceServer(tcpServer, std::move(listener), acceptLoop, &Corvane::createTcpServer);
    }
    if (socket) {
        replaceServer(udpServer, std::move(socket), receiveLoop, &Corvane::handleUdp);
        settings.udpPort = udpPort;
    }
    for (const Device& d : getMDevices())
        noticeDeviceOnLineByIp(d.getDevBrotIp());
    return PortChange::Done;
}

template <class Server>
void Corvane::replaceServer(std::shared_ptr<Server>& current, std::shared_ptr<Server> fresh,
                            std::thread& loop, void (Corvane::*body)()) {
    std::shared_ptr<Server> old;
    {
        std::lock_guard<std::mutex> hold(serversMutex);
        old = std::exchange(current, std::move(fresh));
    }
    old->close(); // the loop waiting on it ends
    if (loop.joinable()) {
        loop.join();
        loop = std::thread(body, this);
    }
}

void Corvane::startThreads() {
    acceptLoop = std::thread(&Corvane::createTcpServer, this);
    receiveLoop = std::thread(&Corvane::handleUdp, this);
    probeLoop = std::thread(&Corvane::scanDevices, this);
}

void Corvane::updateMDevices() {
    QList<Device> fresh = NetWorldUtils::getDevices();
    std::lock_guard<std::mutex> hold(devicesLock());
    mDevices = std::move(fresh);
}

QList<Device> Corvane::getMDevices() const {
    std::lock_guard<std::mutex> hold(devicesLock());
    return mDevices;
}

DeviceMap Corvane::getOnLineDevices() const {
    std::lock_guard<std::mutex> hold(mapLock());
    return mMap;
}

const Device* Corvane::adapterFor(const QList<Device>& adapters, const QString& ip) {
    for (const Device& d : adapters)
        if (NetWorldUtils::subNet(NetWorldUtils::getMaskMapLength(d.getDevNetMask()), d.getDevIp(),
                                  ip))
            return &d;
    return nullptr;
}

void Corvane::notice(int command, const QString& ip) const {
    const QList<Device> adapters = getMDevices();
    const Device* adapter = adapterFor(adapters, ip);
    if (!adapter)
        return;
    UDPClient socket(adapter->getDevIp());
    sendDatagram(socket, PeerProtocol::buildDatagram(command, *adapter), ip, settings.udpPort);
    socket.close();
}

void Corvane::noticeDeviceOnLineByIp(const QString& ip) const {
    notice(CMD_ONLINE, ip);
}
void Corvane::noticeDeviceOffLineByIp(const QString& ip) const {
    notice(CMD_OFFLINE, ip);
}

namespace {
// What the browsers' peer list shows of a peer; a refresh that changes none of it is no news.
bool sameListing(const Device& a, const Device& b) {
    return a.getDevName() == b.getDevName() && a.getDevMode() == b.getDevMode() &&
           a.getDataVersion() == b.getDataVersion();
}
} // namespace

bool Corvane::listPeer(DeviceMap& peers, const QString& key, const Device& d) {
    const auto [at, added] = peers.try_emplace(key, d);
    if (!added) {
        const bool changed = !sameListing(at->second, d);
        at->second = d;
        return changed;
    }
    if (peers.size() > maxListedPeers) {
        // Never the one just heard, even when others were heard in the same millisecond.
        const auto older = [&](const auto& a, const auto& b) {
            return b.first == key ||
                   (a.first != key && a.second.getSetTime() < b.second.getSetTime());
        };
        const auto oldest = std::min_element(peers.begin(), peers.end(), older);
        qCWarning(lcCore).noquote() << "peers: more than" << maxListedPeers << "listed; dropped"
                                    << oldest->first << "heard from longest ago";
        peers.erase(oldest);
    }
    return true;
}

void Corvane::addDevice(const Device& d) {
    bool changed = true;
    {
        std::lock_guard<std::mutex> hold(mapLock());
        changed = listPeer(mMap, keyOf(d), d);
    }
    // Never under the map's lock: the browsers' side takes its own lock first, then this one.
    if (changed)
        sendDeviceList();
}

void Corvane::removeDevice(const Device& d) {
    bool removed = false;
    {
        std::lock_guard<std::mutex> hold(mapLock());
        removed = mMap.erase(keyOf(d)) > 0;
    }
    if (removed)
        sendDeviceList();
}

namespace {
template <class Socket>
int frameAndSend(Socket* socket, DataEnc* enc, const QString& ip, int port) {
    const signed char* record = enc->encData();
    QByteArray datagram(PeerProtocol::magic, sizeof PeerProtocol::magic);
    datagram.append(reinterpret_cast<const char*>(record), enc->getDataLen());
    return socket->sendto(ip, port, datagram.constData(), int(datagram.size()), 0);
}
} // namespace

int udpSend(UDPServer* socket, DataEnc* enc, const QString& ip, int port) {
    return frameAndSend(socket, enc, ip, port);
}

int udpSend(UDPClient* socket, DataEnc* enc, const QString& ip, int port) {
    return frameAndSend(socket, enc, ip, port);
}

bool Corvane::sleepWhileRunning(int ms) {
    std::unique_lock<std::mutex> hold(sleepMutex);
    wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !running.load(); });
    return running;
}

std::size_t Corvane::expireSilent(DeviceMap& peers, long long now) {
    return std::erase_if(
        peers, [now](const auto& entry) { return now - entry.second.getSetTime() > expiryMs; });
}

void Corvane::probeOnce(long long now) {
    updateMDevices();
    for (const Device& adapter : getMDevices()) {
        UDPClient socket(adapter.getDevIp());
        sendDatagram(socket, PeerProtocol::buildDatagram(CMD_SCAN, adapter), adapter.getDevBrotIp(),
                     settings.udpPort);
        socket.close();
    }
    // Apart from the probes: with the cable out there is no adapter, and the peers behind it
    // must still go.
    std::size_t expired = 0;
    {
        std::lock_guard<std::mutex> hold(mapLock());
        expired = expireSilent(mMap, now);
    }
    if (expired > 0)
        sendDeviceList();
}

void Corvane::scanDevices() {
    while (running) {
        probeOnce(TimeTools::getCurrentTime());
        if (!sleepWhileRunning(probeIntervalMs))
            break;
    }
}

void Corvane::handleUdp() {
    const std::shared_ptr<UDPServer> socket = udp();
    std::vector<char> buffer(receiveBufferSize);
    SourceRate rate;
    while (running) {
        bool truncated = false;
        sockaddr_in from{};
        const int n = socket->recv(&from, buffer.data(), int(buffer.size()), 0, &truncated);
        if (n < 0)
            break; // the socket was closed
        if (n == 0 || truncated)
            continue; // an empty datagram, or one no peer sends: dropped, the loop goes on
        // Before a byte is decoded: a flooding host costs this loop a table lookup a datagram,
        // and the peers heard meanwhile keep their own bound.
        const SourceRate::Verdict verdict = rate.admit(ntohl(from.sin_addr.s_addr), steadyMs());
        if (verdict != SourceRate::Verdict::Pass) {
            if (verdict == SourceRate::Verdict::DropAndTell)
                qCWarning(lcCore).noquote()
                    << "discovery: datagrams from" << addressText(from) << "dropped, more than"
                    << SourceRate::defaultPerSecond << "a second";
            continue;
        }
        try {
            handleDatagram(buffer.data(), n, addressText(from));
        } catch (const std::exception& e) {
            // one bad datagram never stops discovery
            qCWarning(lcCore).noquote()
                << "discovery: datagram from" << addressText(from) << "dropped:" << e.what();
        }
    }
}

bool Corvane::lists(const Device& peer) const {
    std::lock_guard<std::mutex> hold(mapLock());
    return mMap.count(keyOf(peer)) > 0;
}

void Corvane::handleDatagram(const char* bytes, int size, const QString& source) {
    const auto received = PeerProtocol::parseDatagram(bytes, size);
    if (!received)
        return;
    for (const Device& own : getMDevices())
        if (own.getDevIp() == source)
            return; // our own broadcast
    // Our own datagram can also come back through an address of this computer that is no
    // adapter's (a datagram to a peer whose address is on our loopback): it carries our id and
    // comes from here. A copy elsewhere that shares our id is still heard.
    if (received->device.getUniqueUUid() == settings.uniqueUUid && isOwnHostAddress(source))
        return;
    // The claimed address is only a claim: the peer is whoever sent from `source`.
    Device peer = received->device;
    peer.setDevIp(source);
    // Before this datagram lists it: a clipboard text from a stranger stays a plain text.
    const bool listedBefore = lists(peer);
    addDevice(peer);
    switch (received->command) {
    case CMD_SCAN:
        noticeDeviceOnLineByIp(peer.getDevIp());
        break;
    case CMD_OFFLINE:
        removeDevice(peer); // the sender's own entry: no host can take another's off the list
        break;
    case CMD_TEXT:
    case CMD_COPY_TEXT: {
        const bool clip = received->command == CMD_COPY_TEXT;
        if (clip && !listedBefore)
            qCWarning(lcCore).noquote() << "clipboard text from" << source
                                        << "shown only: no peer was listed at that address";
        const ClipboardGate listed = [this](const Device& d) { return lists(d); };
        deliverChatText({*this, settings, listed}, peer, received->text, clip && listedBefore);
        break;
    }
    case CMD_MUTE:
    case CMD_UNMUTE:
        handleMute(received->command);
        break;
    default:
        break;
    }
}

void Corvane::handleMute(int command) {
    if (!settings.receive_mute)
        return;
    if (command == CMD_MUTE && !muted) {
        // The sound server's level can go past 100, which setVolum refuses: the machine would
        // stay silent.
        savedVolume = qBound(0, Utils::volume(), 100);
        Utils::setVolum(0);
        TimeTools::sleep_ms(500);
        muted = true;
    } else if (command == CMD_UNMUTE && muted) {
        Utils::setVolum(savedVolume);
        muted = false;
    }
}

void Corvane::close() {
    if (!running.exchange(false))
        return;
    {
        std::lock_guard<std::mutex> hold(sleepMutex);
        wake.notify_all();
    }
    // The loops that send datagrams stop first, so that nothing this computer sends can follow
    // its offline notice and list it again at a peer.
    udp()->close();
    for (std::thread* t : {&receiveLoop, &probeLoop})
        if (t->joinable())
            t->join();
    for (const Device& d : getMDevices())
        noticeDeviceOffLineByIp(d.getDevBrotIp());
    tcp()->close();
    // Transfers and waiting connections end now, before the objects they use are freed.
    ConnectionRegistry::global().closeAll();
    workersLeft = ConnectionRegistry::global().waitForWorkers(workerGraceMs);
}

// Adapter records leave the identifier to whoever describes this computer to a peer.
Device Corvane::ownAddress(const Device& adapter) const {
    Device self = adapter;
    self.setUniqueUUid(settings.uniqueUUid);
    return self;
}

std::unique_ptr<TCPClient> makeSocket(const QString& ip, int port) {
    auto client = std::make_unique<TCPClient>(ip, port);
    if (!client->connect())
        return nullptr;
    ConnectionRegistry::global().track(client.get());
    if (client->send(PeerProtocol::magic, sizeof PeerProtocol::magic, 0) !=
        int(sizeof PeerProtocol::magic)) {
        client->close();
        return nullptr;
    }
    return client;
}

namespace {
// 1105: the text as one first-generation record; false when the peer could not be reached.
bool sendLongText(const Device& peer, const Device& adapter, const QString& enc) {
    const QByteArray utf8 = enc.toUtf8();
    std::vector<signed char> buffer(utf8.size() + 1024);
    DataEnc rec(buffer.data(), int(buffer.size()));
    makeUdpDataEnc(adapter, &rec);
    rec.putStr(utf8.constData(), int(utf8.size()));
    rec.setCmd(CMD_LONG_TEXT);
    rec.setCount(0);
    std::unique_ptr<TCPClient> client = makeSocket(peer.getDevIp(), peer.getDevPort());
    if (!client)
        return false;
    const bool sent = client->send(rec.getData(), rec.getDataLen(), 0) == rec.getDataLen();
    client->close();
    return sent;
}
} // namespace

std::vector<Device> Corvane::recipients(const Device* target) const {
    if (target)
        return {*target};
    std::vector<Device> peers;
    for (const auto& entry : getOnLineDevices()) // a copy: no lock is held while sending
        peers.push_back(entry.second);
    return peers;
}

void Corvane::broadcastMessage(Device* target, const QString& text, bool clip, bool toWeb,
                               const QString& textId) {
    const QByteArray utf8 = text.toUtf8();
    const int length = CodeUtils::getUtf8StrLen(utf8.constData());
    if (length == 0)
        return;
    if (const QString why = ChatText::textRefusal(utf8.size()); !why.isEmpty()) {
        // every peer would refuse it
        qCInfo(lcCore).noquote() << "a chat text is not sent:" << why;
        return textFailed(textId, Device(), ChatText::tooLongNote());
    }
    if (toWeb) {
        ChatNotice notice;
        notice.message = text;
        notice.devName = settings.userName;
        notice.devType = 1;
        notice.isFile = true;
        sendWebSocketMessage(notice);
    }
    const QString enc = QString::fromLatin1(mUtils::encMessage(text, settings.messageKey));
    const QList<Device> adapters = getMDevices();
    const std::vector<Device> peers = recipients(target);
    if (peers.empty())
        textFailed(textId, Device(), FailReasons::noPeer());
    std::vector<std::pair<Device, Device>> byTcp; // peer, own adapter on its subnet
    for (const Device& peer : peers) {
        const Device* adapter = adapterFor(adapters, peer.getDevIp());
        if (!adapter) {
            textFailed(textId, peer, FailReasons::noRoute());
            continue;
        }
        if (length <= shortTextLimit) {
            const QByteArray datagram =
                PeerProtocol::buildDatagram(clip ? CMD_COPY_TEXT : CMD_TEXT, *adapter, &enc);
            // Peers read datagrams into 4096 bytes: a short text of wide characters that does
            // not fit goes as a long text instead.
            if (datagram.size() <= PeerProtocol::maxDatagramSize) {
                if (udp()->sendto(peer.getDevIp(), settings.udpPort, datagram.constData(),
                                  int(datagram.size()), 0) < 0)
                    textFailed(textId, peer, FailReasons::unreachable());
                continue;
            }
        }
        byTcp.emplace_back(peer, *adapter);
    }
    if (byTcp.empty())
        return;
    // Connecting can take seconds for a peer that went silent: never on the caller's thread.
    // close() waits for it, as for every worker, before the service goes.
    std::thread([this, byTcp = std::move(byTcp), enc, textId] {
        const ConnectionRegistry::Worker working;
        for (const auto& [peer, adapter] : byTcp)
            if (!sendLongText(peer, adapter, enc))
                textFailed(textId, peer, FailReasons::unreachable());
    }).detach();
}

namespace {
// Nothing can go to the peer: each entry still gets its card, which ends at once with the cause,
// so that the user sees the send fail. The entries stay the caller's.
void failUnsent(PeerEvents& events, const Device& self, const Device& target,
                const std::vector<LFile*>& entries, const Outcome& reason) {
    FileTransfer transfer{self, target, entries};
    SendProgressCallback cards(events);
    endUnstarted(cards, &transfer, reason);
}
} // namespace

// This computer as the sender of a card, when no adapter faces the peer.
Device Corvane::unconnectedSelf() const {
    Device self;
    self.setDevName(settings.userName);
    self.setUniqueUUid(settings.uniqueUUid);
    return self;
}

QString Corvane::peerKey(const Device& peer) {
    return peer.getDevIp() + ":" + QString::number(peer.getDevPort());
}

void Corvane::sendFile(const Device& target, std::vector<LFile*> files, int count) {
    const ConnectionRegistry::Worker working;
    count = qBound(0, count, int(files.size()));
    const std::vector<LFile*> chosen(files.begin(), files.begin() + count);
    const std::vector<HeldEntry> unsent = holdEntries(*this, {files.begin() + count, files.end()});
    const QList<Device> adapters = getMDevices();
    const Device* found = adapterFor(adapters, target.getDevIp());
    std::unique_ptr<TCPClient> connection =
        found ? makeSocket(target.getDevIp(), target.getDevPort()) : nullptr;
    if (!connection) {
        const std::vector<HeldEntry> held = holdEntries(*this, chosen); // freed after the cards end
        failUnsent(*this, found ? ownAddress(*found) : unconnectedSelf(), target, chosen,
                   found ? Outcome::of(Outcome::Kind::Unreachable, target.getDevIp())
                         : Outcome::of(Outcome::Kind::NoRoute, target.getDevIp()));
        return;
    }
    if (target.getDataVersion() >= 4) {
        const std::vector<HeldEntry> held = holdEntries(*this, chosen);
        sending->send(ownAddress(*found), target, std::move(connection), chosen);
        return;
    }
    // The first-generation sender releases the entries itself, as it finishes each one.
    legacySend({*this, settings}, target, ownAddress(*found), *connection, chosen, count);
    connection->close();
}

void Corvane::answerFileRequest(AcceptFiles* request, bool accepted) {
    connections->answer(request, accepted);
}

void Corvane::createTcpServer() {
    const std::shared_ptr<TCPServer> listener = tcp();
    while (running) {
        std::unique_ptr<TCPClient> client = listener->accept();
        if (!client)
            break;
        connections->accepted(std::move(client));
    }
}

void Corvane::handleTcp(std::unique_ptr<TCPClient> client) {
    connections->handle(std::move(client));
}

void Corvane::setConnectionTimeouts(int firstRecordMs, int idleMs) {
    PeerConnections::setTimeouts(firstRecordMs, idleMs);
}
