#include "core/PeerConnections.h"

#include "base/Config.h"
#include "core/Log.h"
#include "http/HttpParse.h"
#include "net/Commands.h"
#include "net/ConnectionCaps.h"
#include "net/ConnectionRegistry.h"
#include "net/ConnectionThreads.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"
#include "net/PeerProtocol.h"
#include "net/TCPClient.h"
#include "store/MediaIdPathDBUtil.h"
#include "transfer/legacy/LegacyTransfer.h"
#include "transfer/stream/AcceptFiles.h"
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/EntryRelease.h"
#include "transfer/stream/PeerEvents.h"
#include "transfer/stream/StreamProtocol.h"
#include "transfer/stream/StreamReceiver.h"

#include <QDebug>
#include <QtEndian>

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace {
// The largest first-generation record a peer sends; its buffer grows only as its bytes come.
constexpr int connectionBufferSize = 2 * 1024 * 1024;
// An accepted connection sends its first record at once: the whole of it (the greeting, or a
// record with the entries of an offer) must be in within the first bound from accept. After
// that a sender may pause (a slow disk), but not for ever.
std::atomic<int> firstRecordTimeoutMs{30000};
std::atomic<int> idleTimeoutMs{120000};
} // namespace

PeerConnections::PeerConnections(PeerEvents& events, const Config& settings, StreamReceiver& files,
                                 Heard heard, ClipboardGate gate)
    : events(events), settings(settings), files(files), heard(std::move(heard)),
      gate(std::move(gate)) {}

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

// One line per address each second at most: a host that opens connection after connection
// fills the log no faster than that, and the line says how many it left out.
void noteAccepted(const QString& from, const QString& kind) {
    static auto* const pacer = new WarningPacer(std::chrono::seconds(1), 256);
    const std::optional<int> skipped = pacer->take(from, WarningPacer::Clock::now());
    if (!skipped)
        return;
    if (*skipped > 0)
        qCInfo(lcCore).noquote() << "connection from" << from << "accepted:" << kind << "(and"
                                 << *skipped << "more since the last such line)";
    else
        qCInfo(lcCore).noquote() << "connection from" << from << "accepted:" << kind;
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

void PeerConnections::accepted(std::unique_ptr<TCPClient> client) {
    if (!admit(*client))
        return; // closed at once: it never gets a thread
    // The opening (the first record, or the greeting) is bounded from here, however slowly its
    // bytes come.
    client->setReceiveDeadline(std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(firstRecordTimeoutMs));
    ConnectionRegistry::global().track(client.get());
    ConnectionThreads::global().run(
        [this, client = std::move(client)]() mutable { handle(std::move(client)); });
}

void PeerConnections::setTimeouts(int firstRecordMs, int idleMs) {
    firstRecordTimeoutMs = firstRecordMs;
    idleTimeoutMs = idleMs;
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

} // namespace

// The greeting of a stream peer, then the stream protocol takes the connection.
void PeerConnections::startStreamProtocol(std::unique_ptr<TCPClient> client) {
    try {
        const CustomDataStream in(client.get());
        Device peer = Device::fromGreeting(
            QByteArray::fromStdString(in.readString(Device::maxGreetingBytes)));
        peer.setDevIp(client->getRemoteIP()); // the claimed address is only a claim
        client->clearReceiveDeadline();
        client->setReceiveTimeout(idleTimeoutMs);
        if (peer.getDataVersion() <= 3)
            peer.setDataVersion(4);
        return files.serve(peer, std::move(client));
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
bool PeerConnections::handleOffer(std::unique_ptr<TCPClient>& client, DataDec& dec, int count,
                                  const Device& peer) {
    // The entries belong to the opening: the deadline holds until the last of them.
    auto offer = readLegacyOffer(events, *client, dec, count, peer);
    if (!offer) {
        warnIfLate(*client);
        return true;
    }
    client->clearReceiveDeadline();
    if (acceptsUnasked(settings, client->getRemoteIP(), offer->files)) {
        receiveLegacy(true, peer, offer->enc, offer->files, client);
        return true;
    }
    auto refused = askUser(events, fileRequest(peer, offer->enc, offer->files, std::move(client)));
    if (!refused)
        return false;
    // Nobody could be asked: the connection comes back to be refused and closed here.
    client = std::move(refused->client);
    receiveLegacy(false, peer, offer->enc, offer->files, client);
    return true;
}

// `buffer` holds the header; the data are added as they arrive.
bool PeerConnections::handleRecord(std::unique_ptr<TCPClient>& connection,
                                   std::vector<signed char>& buffer, int command) {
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
    if (heard)
        heard(*peer);
    if (command == CMD_FILE_OFFER)
        return handleOffer(connection, dec, count, *peer);
    if (command == CMD_LONG_TEXT) {
        deliverChatText({events, settings, gate}, *peer, QString::fromStdString(dec.getString()),
                        false);
    } else if (command == CMD_MEDIA_QUERY) {
        answerMediaQuery(client, dec, count);
    }
    return true;
}

// The opening of a browser's request, while the web service is on.
QString PeerConnections::httpPrefix(const signed char* opening, int size) const {
    if (!settings.web_service)
        return {};
    return HttpParse::requestPrefix(QByteArray(reinterpret_cast<const char*>(opening), size));
}

void PeerConnections::handle(std::unique_ptr<TCPClient> client) {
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
        if (command == StreamProtocol::STREAM_MARKER) {
            noteAccepted(client->getRemoteIP(), QStringLiteral("stream protocol"));
            return startStreamProtocol(std::move(client));
        }
        noteAccepted(client->getRemoteIP(), recordKind(command));
        // The header first; the data grow the buffer as they arrive, up to the bound of a
        // record, so a declared length costs nothing before its bytes are there.
        std::vector<signed char> buffer(RECORD_HEADER_SIZE);
        std::memcpy(buffer.data(), opening + 4, 4);
        if (!handleRecord(client, buffer, command))
            return; // an offer waiting for the user's answer keeps its connection
    } else if (const QString prefix = httpPrefix(opening, sizeof opening); !prefix.isEmpty()) {
        // The web service bounds the rest of the request head itself.
        noteAccepted(client->getRemoteIP(), QStringLiteral("browser"));
        client->clearReceiveDeadline();
        if (BrowserRequests* web = browsers.load())
            web->newClient(client.get(), prefix);
    } else {
        warnAbout(client->getRemoteIP(),
                  QStringLiteral("closed: it is neither a peer nor a browser"));
    }
    client->close();
}

void PeerConnections::receiveLegacy(bool accept, const Device& sender, bool enc,
                                    const std::vector<LFile*>& entries,
                                    const std::unique_ptr<TCPClient>& connection) {
    if (connection)
        legacyReceive({events, settings}, accept, sender, enc, entries, *connection);
    else
        holdEntries(events, entries); // nobody left to receive them: released at once
}

void PeerConnections::answer(AcceptFiles* request, bool accepted) {
    std::thread([this, request, accepted] {
        const ConnectionRegistry::Worker working;
        std::unique_ptr<AcceptFiles> owned(request);
        if (owned->device.getDataVersion() > 3 && owned->transfer)
            files.startReceiveFile(owned->transfer.get(), owned->files, owned->stream.get(),
                                   owned->enc, accepted);
        else
            receiveLegacy(accepted, owned->device, owned->enc, owned->files, owned->client);
        if (owned->client)
            owned->client->close();
    }).detach();
}
