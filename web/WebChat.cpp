#include "web/WebChat.h"

#include "core/Corvane.h"
#include "core/StringLockManager.h"
#include "http/HttpParse.h"
#include "http/LWebSocketServer.h"
#include "http/Request.h"
#include "http/Response.h"
#include "http/UploadInputStream.h"
#include "net/Utils.h"
#include "transfer/LFile.h"
#include "transfer/WindowEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// The open channels, in the order they opened. Every change and every send holds the lock,
// so frames from different threads never interleave.
std::vector<LWebSocketServer*> websockets;

std::mutex& channelsLock() {
    return *StringLockManager::getStringLock("websockets");
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString addressOf(const Device& peer) {
    return peer.getDevIp() + QLatin1Char(':') + QString::number(peer.getDevPort());
}

DeviceMap onlinePeers() {
    const Corvane* core = Corvane::getInstance();
    return core ? core->getOnLineDevices() : DeviceMap();
}

std::optional<Device> peerAt(const QString& address) {
    for (const auto& [key, peer] : onlinePeers()) {
        if (addressOf(peer) == address)
            return peer;
    }
    return std::nullopt;
}

// Sends `frame` to every open channel and forgets the closed ones; the caller holds the lock.
void sendToAll(const QByteArray& frame) {
    std::erase_if(websockets, [](const LWebSocketServer* ws) { return ws->isClosed(); });
    for (LWebSocketServer* ws : websockets)
        ws->sendString(frame); // a failed send closes that channel; its handler ends it
}

QByteArray deviceList() {
    QJsonArray data;
    for (const auto& [key, peer] : onlinePeers()) {
        data.append(QJsonObject{{"address", addressOf(peer)},
                                {"dataVersion", peer.getDataVersion()},
                                {"devIP", peer.getDevIp()},
                                {"devMode", peer.getDevMode()},
                                {"devName", peer.getDevName()},
                                {"devPort", peer.getDevPort()}});
    }
    return compact({{"cmd", WebChat::SYNC_DEVICE_LIST}, {"data", data}});
}

// A text a browser typed: to the chosen peer or to all of them, and onto the desktop.
void forwardText(const QJsonObject& message, const QString& browser) {
    const QString text = message.value("message").toString();
    const QString selected = message.value("selectedDevice").toString();
    const bool isClip = message.value("isClip").toBool(false);
    Corvane* core = Corvane::getInstance();
    QString target = QStringLiteral("全部设备");
    if (!selected.isEmpty()) {
        if (std::optional<Device> peer = peerAt(selected)) {
            if (core)
                core->broadcastMessage(&*peer, text, isClip, false);
            target = peer->getDevName();
        }
    } else if (core) {
        core->broadcastMessage(nullptr, text, isClip, false);
    }
    Device shown;
    shown.setDevName(target + QStringLiteral(" <- ") + browser);
    shown.setDevMode(2);
    windowEvents().newMessage(shown, text, false);
}

} // namespace

namespace WebChat {

void webSocket(Request* request, Response* response) {
    LWebSocketServer channel(request, response);
    {
        std::lock_guard<std::mutex> hold(channelsLock());
        websockets.push_back(&channel);
    }
    sendDeviceList();
    for (QByteArray payload = channel.readFrame(); !payload.isEmpty();
         payload = channel.readFrame()) {
        const QJsonObject message = QJsonDocument::fromJson(payload).object();
        if (message.value("cmd").toInt() == SEND_MSSAGE)
            forwardText(message, request->getClientIP());
    }
    {
        std::lock_guard<std::mutex> hold(channelsLock());
        std::erase(websockets, &channel);
    }
    channel.close();
}

void chatUploadFile(Request* request, Response* response) {
    const QString address = request->getPathParam(QStringLiteral("address"));
    if (address.isEmpty()) {
        response->write500(QStringLiteral("所选设备不存在或者不在线"));
        return;
    }
    const std::optional<Device> peer = peerAt(address);
    if (!peer) {
        response->write500(QStringLiteral("文件上传失败"));
        return;
    }
    // The browser's bytes go on to the peer as they arrive: nothing is stored here. A name that
    // no file may have is not passed on: a peer that trusted it could write outside its folder.
    const std::unique_ptr<UploadInputStream> stream = request->getSingleUploadInputStream();
    const std::optional<QString> name = HttpParse::lastNameComponent(stream->getFileName());
    if (!name) {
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
    Corvane::sendFile(*peer, {entry}, 1);
    response->writeString(QStringLiteral("文件上传成功，大小: ") + Utils::computeSize(size));
}

void sendWebSocketMessage(const QString& message, const QString& devName, const QString& filePath,
                          int messageType, int devType, const QString& fileSize, bool isLeft,
                          bool isClip, bool isFile) {
    const QByteArray frame = compact({{"cmd", SEND_MSSAGE},
                                      {"devName", devName},
                                      {"devType", devType},
                                      {"filePath", filePath},
                                      {"fileSize", fileSize},
                                      {"isClip", isClip},
                                      {"isFile", isFile},
                                      {"isLeft", isLeft},
                                      {"message", message},
                                      {"messageType", messageType}});
    std::lock_guard<std::mutex> hold(channelsLock());
    sendToAll(frame);
}

void sendDeviceList() {
    std::lock_guard<std::mutex> hold(channelsLock());
    if (websockets.empty())
        return;
    sendToAll(deviceList());
}

void closeAll() {
    std::lock_guard<std::mutex> hold(channelsLock());
    for (LWebSocketServer* ws : websockets)
        ws->close();
    websockets.clear();
}

} // namespace WebChat
