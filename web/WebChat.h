#pragma once

#include <QString>

class Corvane;
class PeerEvents;
class Request;
class Response;
struct ChatNotice;

// The browsers' chat channels: every chat event the desktop shows and the list of online
// peers go to each open channel; texts and uploads from a browser go to the peers.
namespace WebChat {

constexpr int SEND_MSSAGE = 1;
constexpr int SYNC_DEVICE_LIST = 2;
// Channels beyond these are refused at the handshake: every channel costs two threads (its
// reader and its writer) for as long as it is open.
constexpr int maxChannels = 64;
constexpr int maxChannelsPerAddress = 8;

// What the channels serve from: texts and uploads of the browsers go to the peers of `core` (none:
// no peer is online), and the texts also to the desktop through `events`.
struct Service {
    PeerEvents& events;
    Corvane* core;
};

void webSocket(const Service& service, Request* request, Response* response);      // "/wss"
void chatUploadFile(const Service& service, Request* request, Response* response); // upload

// The JSON of a notice, the same fields for every kind (failReason stays out).
void sendWebSocketMessage(const ChatNotice& notice);
void sendDeviceList(const Corvane* core);
// Closes every open channel; their handlers end on their own threads.
void closeAll();

} // namespace WebChat
