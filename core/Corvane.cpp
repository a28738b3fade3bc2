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
#include "transfer/stream/BrowserEvents.h"
#include "transfer/stream/ChatText.h"
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/EntryRelease.h"
#include "transfer/stream/FailReasons.h"
#include "transfer/stream/FileSend.h"
#include "transfer/stream/FileSendProgressCallback.h"
#include "transfer/stream/FileServer.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/StreamProtocol.h"
#include "transfer/stream/WindowEvents.h"
#include "transfer/stream/WindowProgressCallback.h"

#include <QtEndian>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

namespace {
Corvane* instance = nullptr;

constexpr int probeIntervalMs = 5000;
constexpr long long expiryMs = 20000;
constexpr int shortTextLimit = 700;
// Large enough for any datagram: a 700-character text of three-byte characters is already
// more than 4 KiB once encrypted and written as hex.
constexpr int receiveBufferSize = 65536;
// The largest first-generation record a peer sends; its buffer grows only as its bytes come.
constexpr int connectionBufferSize = 2 * 1024 * 1024;
// Quitting waits this long for the connection threads once their sockets are shut down; they
// only have to notice and unwind, which takes milliseconds unless a disk stalls.
constexpr int workerGraceMs = 5000;
// An accepted connection sends its first record at once: the whole of it (the greeting, or a
// record with the entries of an offer) must be in within the first bound from accept. After
// that a sender may pause (a slow disk), but not for ever.
std::atomic<int> firstRecordTimeoutMs{30000};
std::atomic<int> idleTimeoutMs{120000};

std::mutex& mapLock() {
    return *StringLockManager::getStringLock("mMapMutex");
}
std::mutex& devicesLock() {
    return *StringLockManager::getStringLock("mDevicesMutex");
}

// Every peer's address is the one the network delivered its datagram or connection from (the
// claimed one is replaced when they differ), so a key names what a stranger cannot claim.
QString keyOf(const Device& d) {
    return d.getDevIp() + ":" + QString::number(d.getDevPort());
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

// The clipboard gate: a peer listed at the address its text came from.
bool listedSender(const Device& from) {
    const Corvane* core = Corvane::getInstance();
    return core && core->lists(from);
}

int sendDatagram(UDPClient& socket, const QByteArray& datagram, const QString& ip) {
    return socket.sendto(ip, config.udpPort, datagram.constData(), int(datagram.size()), 0);
}
} // namespace

Corvane::Corvane()
    : fileServer(std::make_unique<FileServer>()), fileSend(std::make_unique<FileSend>()) {
    instance = this;
    setClipboardGate(&listedSender);
    ConnectionRegistry::global().open();
    updateMDevices();
    udpServer = std::make_shared<UDPServer>(config.udpPort);
    tcpServer = std::make_shared<TCPServer>(config.tcpPort);
    tcpServer->bind();
    for (const Device& d : getMDevices())
        noticeDeviceOnLineByIp(d.getDevBrotIp());
}

Corvane::~Corvane() {
    close();
    for (std::thread* t : {&acceptLoop, &receiveLoop, &probeLoop})
        if (t->joinable())
            t->join();
    if (instance == this) {
        setClipboardGate(nullptr);
        instance = nullptr;
    }
}

Corvane* Corvane::getInstance() {
    return instance;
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
        config.tcpPort = tcpPort;
        replaceServer(tcpServer, std::move(listener), acceptLoop, &Corvane::createTcpServer);
    }
    if (socket) {
        replaceServer(udpServer, std::move(socket), receiveLoop, &Corvane::handleUdp);
        config.udpPort = udpPort;
    }
    for (const Device& d : getMDevices())
        noticeDeviceOnLineByIp(d.getDevBrotIp());
    return PortChange::Done;
}

template <class Server>
void Corvane::replaceServer(std::shared_ptr<Server>& current, std::shared_ptr<Server> fresh,
                            std::thread& loop, void (*body)()) {
    std::shared_ptr<Server> old;
    {
        std::lock_guard<std::mutex> hold(serversMutex);
        old = std::exchange(current, std::move(fresh));
    }
    old->close(); // the loop waiting on it ends
    if (loop.joinable()) {
        loop.join();
        loop = std::thread(body);
    }
}

void Corvane::startThreads() {
    acceptLoop = std::thread(&Corvane::createTcpServer);
    receiveLoop = std::thread(&Corvane::handleUdp);
    probeLoop = std::thread(&Corvane::scannDevice);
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
    sendDatagram(socket, PeerProtocol::buildDatagram(command, *adapter), ip);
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

void addDevice(const Device& d) {
    Corvane* core = Corvane::getInstance();
    if (!core)
        return;
    bool changed = true;
    {
        std::lock_guard<std::mutex> hold(mapLock());
        changed = Corvane::listPeer(core->mMap, keyOf(d), d);
    }
    // Never under the map's lock: the browsers' side takes its own lock first, then this one.
    if (changed)
        browserEvents().sendDeviceList();
}

void removeDevice(const Device& d) {
    Corvane* core = Corvane::getInstance();
    if (!core)
        return;
    bool removed = false;
    {
        std::lock_guard<std::mutex> hold(mapLock());
        removed = core->mMap.erase(keyOf(d)) > 0;
    }
    if (removed)
        browserEvents().sendDeviceList();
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
        sendDatagram(socket, PeerProtocol::buildDatagram(CMD_SCAN, adapter),
                     adapter.getDevBrotIp());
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
        browserEvents().sendDeviceList();
}

void Corvane::scannDevice() {
    Corvane* core = getInstance();
    while (core && core->running) {
        core->probeOnce(TimeTools::getCurrentTime());
        if (!core->sleepWhileRunning(probeIntervalMs))
            break;
    }
}

void Corvane::handleUdp() {
    Corvane* core = getInstance();
    if (!core)
        return;
    const std::shared_ptr<UDPServer> socket = core->udp();
    std::vector<char> buffer(receiveBufferSize);
    SourceRate rate;
    while (core->running) {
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
            core->handleDatagram(buffer.data(), n, addressText(from));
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
    if (received->device.getUniqueUUid() == config.uniqueUUid && isOwnHostAddress(source))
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
        deliverChatText(peer, received->text, clip && listedBefore);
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
    if (!config.receive_mute)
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

namespace {
// Adapter records leave the identifier to whoever describes this computer to a peer.
Device ownAddress(const Device& adapter) {
    Device self = adapter;
    self.setUniqueUUid(config.uniqueUUid);
    return self;
}
} // namespace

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
// One line per address every 10 s at most, and one for all the others beyond 256 addresses,
// however many connections a flood brings.
WarningPacer& connectionWarnings() {
    static auto* const pacer = new WarningPacer(std::chrono::seconds(10), 256);
    return *pacer;
}

void warnAbout(const QString& from, const QString& what) {
    const std::optional<int> skipped = connectionWarnings().take(from, WarningPacer::Clock::now());
    if (!skipped)
        return;
    if (*skipped > 0)
        qCWarning(lcCore).noquote() << "connection from" << from << what << "(and" << *skipped
                                    << "more since the last such line)";
    else
        qCWarning(lcCore).noquote() << "connection from" << from << what;
}

// Gives `client` its place among the connections the port holds; false when there is none.
bool admit(TCPClient& client) {
    const QString from = client.getRemoteIP();
    ConnectionCaps::Refusal why = ConnectionCaps::Refusal::None;
    std::optional<ConnectionCaps::Place> place = ConnectionCaps::global().admit(from, &why);
    if (place) {
        client.holdPlace(std::move(*place));
        return true;
    }
    warnAbout(
        from,
        why == ConnectionCaps::Refusal::AllTaken
            ? QStringLiteral("refused: %1 connections are open").arg(ConnectionCaps::maxConnections)
            : QStringLiteral("refused: %1 connections of that address are open")
                  .arg(ConnectionCaps::maxPerSource));
    return false;
}

// The opening ended before it was whole; the deadline is told, the rest is the peer's loss.
void warnIfLate(const TCPClient& client) {
    if (client.deadlinePassed())
        warnAbout(client.getRemoteIP(),
                  QStringLiteral("closed: its first record was not whole within %1 ms")
                      .arg(firstRecordTimeoutMs.load()));
}
} // namespace

void Corvane::createTcpServer() {
    Corvane* core = getInstance();
    if (!core)
        return;
    const std::shared_ptr<TCPServer> listener = core->tcp();
    while (core->running) {
        std::unique_ptr<TCPClient> client = listener->accept();
        if (!client)
            break;
        if (!admit(*client))
            continue; // closed at once: it never gets a thread
        // The opening (the first record, or the greeting) is bounded from here, however
        // slowly its bytes come.
        client->setReceiveDeadline(std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(firstRecordTimeoutMs));
        ConnectionRegistry::global().track(client.get());
        ConnectionThreads::global().run(
            [client = std::move(client)]() mutable { handleTcp(std::move(client)); });
    }
}

namespace {
int readBigEndianInt(const signed char* p) {
    return qFromBigEndian<qint32>(p);
}

// 1106: the ids this computer does not know, answered in request order on the same connection.
void answerMediaQuery(TCPClient& client, DataDec& dec, int count) {
    std::vector<long long> unknown;
    const int available = qMax(0, (dec.getLength() - dec.getDataIndex()) / 8);
    MediaIdPathDBUtil store;
    for (int i = 0; i < qMin(count, available); ++i) {
        const long long id = dec.getLong();
        if (!store.isIdExists(id))
            unknown.push_back(id);
    }
    std::vector<signed char> reply(RECORD_HEADER_SIZE + 8 * unknown.size());
    DataEnc enc(reply.data(), int(reply.size()));
    for (long long id : unknown)
        enc.putLong(id);
    enc.setCmd(CMD_MEDIA_QUERY);
    enc.setCount(int(unknown.size()));
    client.send(enc.getData(), enc.getDataLen(), 0);
}

// The greeting of a second-generation peer, then the stream protocol takes the connection.
void startStreamProtocol(std::unique_ptr<TCPClient> client) {
    Corvane* core = Corvane::getInstance();
    try {
        const CustomDataStream in(client.get());
        Device peer = Device::fromGreeting(
            QByteArray::fromStdString(in.readString(Device::maxGreetingBytes)));
        peer.setDevIp(client->getRemoteIP()); // the claimed address is only a claim
        client->clearReceiveDeadline();
        client->setReceiveTimeout(idleTimeoutMs);
        if (peer.getDataVersion() <= 3)
            peer.setDataVersion(4);
        if (core)
            return core->getFileServer().handleVersion1(peer, std::move(client));
    } catch (const std::exception& e) {
        if (client->deadlinePassed())
            warnIfLate(*client);
        else
            warnAbout(client->getRemoteIP(),
                      QStringLiteral("ended at its greeting: %1").arg(e.what()));
    }
    client->close();
}

// A first-generation file offer: answered at once, or handed to the window for consent.
// False when the window now owns the connection.
bool handleOffer(std::unique_ptr<TCPClient>& client, DataDec& dec, int count, const Device& peer) {
    // The entries belong to the opening: the deadline holds until the last of them.
    auto offer = readLegacyOffer(*client, dec, count, peer);
    if (!offer) {
        warnIfLate(*client);
        return true;
    }
    client->clearReceiveDeadline();
    if (acceptsUnasked(client->getRemoteIP(), offer->files)) {
        Corvane::startHandleRecvFile(true, peer, offer->enc, offer->files, client);
        return true;
    }
    auto refused = askUser(fileRequest(peer, offer->enc, offer->files, std::move(client)));
    if (!refused)
        return false;
    // Nobody could be asked: the connection comes back to be refused and closed here.
    client = std::move(refused->client);
    Corvane::startHandleRecvFile(false, peer, offer->enc, offer->files, client);
    return true;
}

// `buffer` holds the header; the data are added as they arrive.
bool handleRecord(std::unique_ptr<TCPClient>& connection, std::vector<signed char>& buffer,
                  int command) {
    TCPClient& client = *connection;
    signed char* rest = buffer.data() + 4;
    if (client.recvo(rest, 8, 0) != 8) {
        warnIfLate(client);
        return true;
    }
    const int count = readBigEndianInt(rest);
    const int length = readBigEndianInt(rest + 4);
    if (length < 0 || length > connectionBufferSize - RECORD_HEADER_SIZE)
        return true;
    if (recvGrowing(client, buffer, RECORD_HEADER_SIZE, length) != length) {
        warnIfLate(client);
        return true;
    }
    if (command != CMD_FILE_OFFER)
        client.clearReceiveDeadline();
    client.setReceiveTimeout(idleTimeoutMs);
    qToBigEndian<qint32>(command, buffer.data());
    DataDec dec(buffer.data(), RECORD_HEADER_SIZE + length);
    // A long text describes its sender as datagrams do ("id-version"); the other records
    // carry the bare id.
    auto peer = PeerProtocol::readDeviceBlock(dec, command == CMD_LONG_TEXT);
    if (!peer)
        return true;
    peer->setDevIp(client.getRemoteIP()); // the claimed address is only a claim
    addDevice(*peer);
    if (command == CMD_FILE_OFFER)
        return handleOffer(connection, dec, count, *peer);
    if (command == CMD_LONG_TEXT) {
        deliverChatText(*peer, QString::fromStdString(dec.getString()), false);
    } else if (command == CMD_MEDIA_QUERY) {
        answerMediaQuery(client, dec, count);
    }
    return true;
}
} // namespace

void Corvane::setConnectionTimeouts(int firstRecordMs, int idleMs) {
    firstRecordTimeoutMs = firstRecordMs;
    idleTimeoutMs = idleMs;
}

namespace {
// What a peer's first record asks, for the log.
QString recordKind(int command) {
    switch (command) {
    case CMD_FILE_OFFER:
        return QStringLiteral("first-generation file offer");
    case CMD_LONG_TEXT:
        return QStringLiteral("long chat text");
    case CMD_MEDIA_QUERY:
        return QStringLiteral("media query");
    default:
        return QStringLiteral("record %1").arg(command);
    }
}

// The opening of a browser's request, while the web service is on.
QString httpPrefix(const signed char* opening, int size) {
    if (!config.web_service)
        return {};
    return HttpParse::requestPrefix(QByteArray(reinterpret_cast<const char*>(opening), size));
}
} // namespace

void Corvane::handleTcp(std::unique_ptr<TCPClient> client) {
    const ConnectionRegistry::Worker working;
    client->setReceiveTimeout(firstRecordTimeoutMs);
    signed char opening[8];
    if (client->recvo(opening, sizeof opening, 0) != int(sizeof opening)) {
        warnIfLate(*client);
        client->close();
        return;
    }
    if (PeerProtocol::isMagic(reinterpret_cast<const char*>(opening))) {
        const int command = readBigEndianInt(opening + 4);
        if (command == StreamProtocol::NEW_VERSION_MARKER) {
            qCInfo(lcCore).noquote()
                << "connection from" << client->getRemoteIP() << "accepted: stream protocol";
            return startStreamProtocol(std::move(client));
        }
        qCInfo(lcCore).noquote() << "connection from" << client->getRemoteIP()
                                 << "accepted:" << recordKind(command);
        // The header first; the data grow the buffer as they arrive, up to the bound of a
        // record, so a declared length costs nothing before its bytes are there.
        std::vector<signed char> buffer(RECORD_HEADER_SIZE);
        std::memcpy(buffer.data(), opening + 4, 4);
        if (!handleRecord(client, buffer, command))
            return; // an offer waiting for the user's answer keeps its connection
    } else if (const QString prefix = httpPrefix(opening, sizeof opening); !prefix.isEmpty()) {
        // The web service bounds the rest of the request head itself.
        qCInfo(lcCore).noquote() << "connection from" << client->getRemoteIP()
                                 << "accepted: browser";
        client->clearReceiveDeadline();
        browserEvents().newClient(client.get(), prefix);
    } else {
        warnAbout(client->getRemoteIP(),
                  QStringLiteral("closed: it is neither a peer nor a browser"));
    }
    client->close();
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
        return windowEvents().textFailed(textId, Device(), ChatText::tooLongNote());
    }
    if (toWeb)
        browserEvents().sendWebSocketMessage(text, config.userName, QString(), 0, 1, QString(),
                                             false, false, true);
    const QString enc = QString::fromLatin1(mUtils::encMessage(text, config.messageKey));
    const QList<Device> adapters = getMDevices();
    const std::vector<Device> peers = recipients(target);
    if (peers.empty())
        windowEvents().textFailed(textId, Device(), FailReasons::noPeer());
    std::vector<std::pair<Device, Device>> byTcp; // peer, own adapter on its subnet
    for (const Device& peer : peers) {
        const Device* adapter = adapterFor(adapters, peer.getDevIp());
        if (!adapter) {
            windowEvents().textFailed(textId, peer, FailReasons::noRoute());
            continue;
        }
        if (length <= shortTextLimit) {
            const QByteArray datagram =
                PeerProtocol::buildDatagram(clip ? CMD_COPY_TEXT : CMD_TEXT, *adapter, &enc);
            // Peers read datagrams into 4096 bytes: a short text of wide characters that does
            // not fit goes as a long text instead.
            if (datagram.size() <= PeerProtocol::maxDatagramSize) {
                if (udp()->sendto(peer.getDevIp(), config.udpPort, datagram.constData(),
                                  int(datagram.size()), 0) < 0)
                    windowEvents().textFailed(textId, peer, FailReasons::unreachable());
                continue;
            }
        }
        byTcp.emplace_back(peer, *adapter);
    }
    if (byTcp.empty())
        return;
    // Connecting can take seconds for a peer that went silent: never on the caller's thread.
    std::thread([byTcp = std::move(byTcp), enc, textId] {
        const ConnectionRegistry::Worker working;
        for (const auto& [peer, adapter] : byTcp)
            if (!sendLongText(peer, adapter, enc))
                windowEvents().textFailed(textId, peer, FailReasons::unreachable());
    }).detach();
}

namespace {
// Nothing can go to the peer: each entry still gets its card, which ends at once with the cause,
// so that the user sees the send fail. The entries stay the caller's.
void failUnsent(const Device& self, const Device& target, const std::vector<LFile*>& entries,
                const Outcome& reason) {
    FileTransfer transfer{self, target, entries};
    FileSendProgressCallback cards;
    endUnstarted(cards, &transfer, reason);
}

// This computer as the sender of a card, when no adapter faces the peer.
Device unconnectedSelf() {
    Device self;
    self.setDevName(config.userName);
    self.setUniqueUUid(config.uniqueUUid);
    return self;
}
} // namespace

void Corvane::sendFile(const Device& target, std::vector<LFile*> files, int count) {
    const ConnectionRegistry::Worker working;
    count = qBound(0, count, int(files.size()));
    const std::vector<LFile*> chosen(files.begin(), files.begin() + count);
    const std::vector<HeldEntry> unsent = holdEntries({files.begin() + count, files.end()});
    Corvane* core = getInstance();
    const QList<Device> adapters = core ? core->getMDevices() : QList<Device>();
    const Device* found = adapterFor(adapters, target.getDevIp());
    std::unique_ptr<TCPClient> connection =
        found ? makeSocket(target.getDevIp(), target.getDevPort()) : nullptr;
    if (!connection) {
        const std::vector<HeldEntry> held = holdEntries(chosen); // freed after the cards end
        failUnsent(found ? ownAddress(*found) : unconnectedSelf(), target, chosen,
                   found ? Outcome::of(Outcome::Kind::Unreachable, target.getDevIp())
                         : Outcome::of(Outcome::Kind::NoRoute, target.getDevIp()));
        return;
    }
    if (target.getDataVersion() >= 4) {
        const std::vector<HeldEntry> held = holdEntries(chosen);
        core->fileSend->send(ownAddress(*found), target, std::move(connection), chosen);
        return;
    }
    // The first-generation sender releases the entries itself, as it finishes each one.
    legacySend(target, ownAddress(*found), *connection, chosen, count);
    connection->close();
}

void Corvane::startHandleRecvFile(bool accept, const Device& sender, bool enc,
                                  const std::vector<LFile*>& files,
                                  const std::unique_ptr<TCPClient>& connection) {
    if (connection)
        legacyReceive(accept, sender, enc, files, *connection);
    else
        holdEntries(files); // nobody left to receive them: released at once
}

void Corvane::startNewVersionHandleRecvFile(Device, FileTransfer* transfer,
                                            std::vector<LFile*> files, CustomDataStream* stream,
                                            unsigned char enc, unsigned char accepted) {
    fileServer->startReceiveFile(transfer, std::move(files), stream, enc, accepted);
}

void answerFileRequest(AcceptFiles* request, bool accepted) {
    std::thread([request, accepted] {
        const ConnectionRegistry::Worker working;
        std::unique_ptr<AcceptFiles> owned(request);
        Corvane* core = Corvane::getInstance();
        if (core && owned->device.getDataVersion() > 3 && owned->transfer)
            core->startNewVersionHandleRecvFile(owned->device, owned->transfer.get(), owned->files,
                                                owned->stream.get(), owned->enc, accepted);
        else
            Corvane::startHandleRecvFile(accepted, owned->device, owned->enc, owned->files,
                                         owned->client);
        if (owned->client)
            owned->client->close();
    }).detach();
}
