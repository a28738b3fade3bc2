#include "web/WebChat.h"

#include "base/StringLockManager.h"
#include "base/Utils.h"
#include "core/Corvane.h"
#include "http/HttpParse.h"
#include "http/LWebSocketServer.h"
#include "http/Request.h"
#include "http/Response.h"
#include "http/UploadInputStream.h"
#include "transfer/stream/ChatText.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/TransferLog.h"
#include "web/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>

namespace {

// The channels, in the order they were admitted; a place is taken before the handshake and
// has its channel from then on. Every change holds the lock, and so does every send, which
// only queues: a channel's own writer sends, so no sender waits on a browser.
struct Slot {
    QString address;
    LWebSocketServer* channel = nullptr;
};
std::list<Slot> websockets;

std::mutex& channelsLock() {
    return *StringLockManager::getStringLock("websockets");
}

// A place for a channel from `address` for as long as this lives; refused() says why there is
// none.
class Admission {
public:
    explicit Admission(const QString& address) {
        std::lock_guard<std::mutex> hold(channelsLock());
        const auto fromThere = std::ranges::count(websockets, address, &Slot::address);
        if (int(websockets.size()) >= WebChat::maxChannels)
            reason = QStringLiteral("%1 channels are open").arg(websockets.size());
        else if (fromThere >= WebChat::maxChannelsPerAddress)
            reason = QStringLiteral("%1 channels of %2 are open").arg(fromThere).arg(address);
        else
            at = websockets.insert(websockets.end(), Slot{address});
    }
    ~Admission() {
        if (!at)
            return;
        std::lock_guard<std::mutex> hold(channelsLock());
        websockets.erase(*at);
    }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    const QString& refused() const { return reason; }
    // Under the lock the senders hold: a channel is either in every send or in none.
    void attach(LWebSocketServer* channel) { (*at)->channel = channel; }

private:
    std::optional<std::list<Slot>::iterator> at;
    QString reason;
};

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString addressOf(const Device& peer) {
    return peer.getDevIp() + QLatin1Char(':') + QString::number(peer.getDevPort());
}

// The online peers; none without a peer service.
DeviceMap onlinePeers(const Corvane* core) {
    return core ? core->getOnLineDevices() : DeviceMap();
}

std::optional<Device> peerAt(const Corvane* core, const QString& address) {
    for (const auto& [key, peer] : onlinePeers(core)) {
        if (addressOf(peer) == address)
            return peer;
    }
    return std::nullopt;
}

// Queues `frame` on every open channel; the caller holds the lock. A channel whose queue is
// full is closed by it, and its handler then gives up its place.
void sendToAll(const QByteArray& frame) {
    for (const Slot& slot : websockets) {
        if (slot.channel)
            slot.channel->post(frame);
    }
}

QByteArray deviceList(const Corvane* core) {
    QJsonArray data;
    for (const auto& [key, peer] : onlinePeers(core)) {
        data.append(QJsonObject{{"address", addressOf(peer)},
                                {"dataVersion", peer.getDataVersion()},
                                {"devIP", peer.getDevIp()},
                                {"devMode", peer.getDevMode()},
                                {"devName", peer.getDevName()},
                                {"devPort", peer.getDevPort()}});
    }
    return compact({{"cmd", WebChat::SYNC_DEVICE_LIST}, {"data", data}});
}

// Counts the changes of the list; a list is made only for a change a channel is to show, and
// once for all channels, on a channel's writer: never on the thread that reported the change.
std::atomic<unsigned long long> listChanges{0};

QByteArray currentDeviceList(const Corvane* core) {
    static std::mutex lock;
    static QByteArray list;
    static std::optional<unsigned long long> madeFor;
    const std::lock_guard<std::mutex> hold(lock);
    const unsigned long long now = listChanges.load();
    if (madeFor != now) {
        list = deviceList(core);
        madeFor = now;
    }
    return list;
}

// The channel of an admitted place, from its handshake until just before it goes: it gets
// every event and list in between, and the list of the moment at once.
class Attachment {
public:
    Attachment(Admission& admission, LWebSocketServer& channel, const Corvane* core)
        : admission(admission) {
        std::lock_guard<std::mutex> hold(channelsLock());
        admission.attach(&channel);
        channel.postState([core] { return currentDeviceList(core); });
    }
    ~Attachment() {
        std::lock_guard<std::mutex> hold(channelsLock());
        admission.attach(nullptr);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    Admission& admission;
};

// A text a browser typed: to the chosen peer or to all of them, and onto the desktop.
void forwardText(const WebChat::Service& service, const QJsonObject& message,
                 const QString& browser) {
    const QString text = message.value("message").toString();
    if (const QString why = ChatText::textRefusal(text.toUtf8().size()); !why.isEmpty()) {
        qCWarning(lcWeb).noquote()
            << "refused a chat text from the browser at" << browser << "because" << why;
        return;
    }
    const QString selected = message.value("selectedDevice").toString();
    const bool isClip = message.value("isClip").toBool(false);
    Corvane* core = service.core;
    QString target = QStringLiteral("全部设备");
    if (!selected.isEmpty()) {
        if (std::optional<Device> peer = peerAt(core, selected)) {
            core->broadcastMessage(&*peer, text, isClip, false);
            target = peer->getDevName();
        }
    } else if (core) {
        core->broadcastMessage(nullptr, text, isClip, false);
    }
    Device shown;
    shown.setDevName(target + QStringLiteral(" <- ") + browser);
    shown.setDevMode(2);
    service.events.newMessage(shown, text, false);
}

} // namespace

namespace WebChat {

void webSocket(const Service& service, Request* request, Response* response) {
    const QString address = request->getClientIP();
    Admission admission(address);
    if (!admission.refused().isEmpty()) {
        qCWarning(lcWeb) << "refused a chat channel to" << address << "because"
                         << admission.refused();
        response->setStatus(503, QStringLiteral("Service Unavailable"));
        response->writeBytes(QByteArray(), Response::TEXT_CONTEXT_TYPE);
        return;
    }
    LWebSocketServer channel(request, response);
    const Attachment attached(admission, channel, service.core);
    for (QByteArray payload = channel.readFrame(); !payload.isEmpty();
         payload = channel.readFrame()) {
        const QJsonObject message = QJsonDocument::fromJson(payload).object();
        if (message.value("cmd").toInt() == SEND_MSSAGE)
            forwardText(service, message, request->getClientIP());
    }
    channel.close();
}

void chatUploadFile(const Service& service, Request* request, Response* response) {
    const QString address = request->getPathParam(QStringLiteral("address"));
    if (address.isEmpty()) {
        response->write500(QStringLiteral("所选设备不存在或者不在线"));
        return;
    }
    const std::optional<Device> peer = peerAt(service.core, address);
    if (!peer) {
        qCInfo(lcWeb).noquote() << "upload from" << request->getClientIP() << "to"
                                << TransferLog::quoted(address)
                                << "refused: no such peer is listed";
        response->write500(QStringLiteral("文件上传失败"));
        return;
    }
    // The browser's bytes go on to the peer as they arrive: nothing is stored here. A name that
    // no file may have is not passed on: a peer that trusted it could write outside its folder.
    const std::unique_ptr<UploadInputStream> stream = request->getSingleUploadInputStream();
    const std::optional<QString> name = HttpParse::lastNameComponent(stream->getFileName());
    if (!name) {
        qCWarning(lcWeb).noquote()
            << "upload from" << request->getClientIP() << "to" << TransferLog::quoted(address)
            << "refused: a name no file may have";
        response->write500(QStringLiteral("文件上传失败"));
        return;
    }
    auto* entry = new LFile;
    entry->setType(LFile::IO_INTER);
    entry->setIoInter(stream.get());
    entry->setFileSize(stream->getFileSize());
    entry->setFileName(name->isEmpty() ? Utils::getUUID() : *name);
    entry->setIsDirectory(false);
    entry->setUuid(Utils::getUUID());
    const long long size = stream->getFileSize();
    service.core->sendFile(*peer, {entry}, 1); // a peer is online only with a service
    response->writeString(QStringLiteral("文件上传成功，大小: ") + Utils::computeSize(size));
}

void sendWebSocketMessage(const ChatNotice& notice) {
    const QByteArray frame = compact({{"cmd", SEND_MSSAGE},
                                      {"devName", notice.devName},
                                      {"devType", notice.devType},
                                      {"filePath", notice.filePath},
                                      {"fileSize", notice.fileSize},
                                      {"isClip", notice.isClip},
                                      {"isFile", notice.isFile},
                                      {"isLeft", notice.isLeft},
                                      {"message", notice.message},
                                      {"messageType", notice.messageType}});
    std::lock_guard<std::mutex> hold(channelsLock());
    sendToAll(frame);
}

void sendDeviceList(const Corvane* core) {
    ++listChanges;
    std::lock_guard<std::mutex> hold(channelsLock());
    for (const Slot& slot : websockets) {
        if (slot.channel) // paced per channel, sent when it differs
            slot.channel->postState([core] { return currentDeviceList(core); });
    }
}

void closeAll() {
    std::lock_guard<std::mutex> hold(channelsLock());
    for (const Slot& slot : websockets) {
        if (slot.channel)
            slot.channel->close();
    }
}

} // namespace WebChat
