#pragma once

#include <QString>

class Request;
class Response;

// The browsers' chat channels: every chat event the desktop shows and the list of online
// peers go to each open channel; texts and uploads from a browser go to the peers.
namespace WebChat {

constexpr int SEND_MSSAGE = 1;
constexpr int SYNC_DEVICE_LIST = 2;
// Channels beyond these are refused at the handshake: every channel costs two threads (its
// reader and its writer) for as long as it is open.
constexpr int maxChannels = 64;
constexpr int maxChannelsPerAddress = 8;

void webSocket(Request* request, Response* response);      // "/wss"
void chatUploadFile(Request* request, Response* response); // "/chatUploadFile"

void sendWebSocketMessage(const QString& message, const QString& devName, const QString& filePath,
                          int messageType, int devType, const QString& fileSize, bool isLeft,
                          bool isClip, bool isFile);
void sendDeviceList();
// Closes every open channel; their handlers end on their own threads.
void closeAll();

} // namespace WebChat
