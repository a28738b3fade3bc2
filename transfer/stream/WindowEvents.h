#pragma once

#include "device/Device.h"

#include <QMetaType>
#include <QString>

#include <functional>

class LFile;
struct AcceptFiles;

using mlong = long long;

// One card of the chat list: an entry that arrives or leaves, or a browser's upload.
struct FileCard {
    LFile* entry = nullptr; // the window shows its progress until the card ends
    QString uuid;
    QString message;  // the entry's name
    QString userName; // the device it comes from or goes to
    mlong fileSize = 0;
    bool left = false; // an incoming entry
    bool isFile = true;
    bool completed = false; // already whole when the card appears
    Device peer;            // the other side, where it goes or where it came from
};

Q_DECLARE_METATYPE(FileCard)

// What the peer service and the transfers tell the desktop window. Any thread may raise an
// event; whoever implements it delivers the events one thread raised in the order it raised
// them. The transfers are handed the events they raise when they are made.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;

    virtual void newMessage(const Device& device, const QString& message, bool isLeft) = 0;
    // A text sent from here did not reach `peer` (an empty device when no peer was online):
    // `textId` is the one the sender gave it, `reason` says why in words for the user.
    virtual void textFailed(const QString& textId, const Device& peer, const QString& reason) = 0;
    virtual void newWebClient(const QString& token, const QString& ip) = 0;
    virtual void fileCard(const FileCard& card) = 0;
    virtual void fileProgress(const QString& uuid, int progress) = 0;
    // `reason` says why an entry failed, in words for its card; empty when it did not.
    virtual void fileEnded(const QString& uuid, bool completed, const QString& filePath,
                           const QString& reason) = 0;
    // Hands an incoming transfer to the user. False when there is nobody to ask: the request
    // stays the caller's, which refuses it.
    virtual bool askToReceive(AcceptFiles* acceptFiles) = 0;
    virtual void copyText(const QString& text) = 0;
    // Runs `job` once the window has handled every event this thread raised before the call,
    // so an entry is freed only after the window has seen its end and dropped its pointer; at
    // once when no window listens.
    virtual void afterPendingEvents(std::function<void()> job) = 0;
};
