#pragma once

#include "device/Device.h"

#include <QString>

#include <functional>

class LFile;
struct AcceptFiles;

using mlong = long long;

// What the peer service and the transfers tell the desktop window. Any thread may raise an
// event; the window's side queues each one to the GUI thread, in the order a thread raised
// them. Until a window is installed every event is dropped and nobody answers requests.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;

    virtual void newMessage(const Device& device, const QString& message, bool isLeft) = 0;
    // A text sent from here did not reach `peer` (an empty device when no peer was online):
    // `textId` is the one the sender gave it, `reason` says why in words for the user.
    virtual void textFailed(const QString& textId, const Device& peer, const QString& reason) = 0;
    virtual void newWebClient(const QString& token, const QString& ip) = 0;
    virtual void recviceFile(LFile* lFile, const QString& uuid, const QString& message,
                             const QString& userName, mlong fileSize, bool left, bool isFile,
                             bool completed) = 0;
    virtual void recviceFileProgress(const QString& uuid, int progress) = 0;
    // `reason` says why an entry failed, in words for its card; empty when it did not.
    virtual void recviceFileSuccess(const QString& uuid, bool completed, const QString& filePath,
                                    const QString& reason) = 0;
    // Hands an incoming transfer to the user. False when there is nobody to ask: the request
    // stays the caller's, which refuses it.
    virtual bool requstRecvFiles(AcceptFiles* acceptFiles) = 0;
    virtual void copyText(const QString& text) = 0;
    // Runs `job` once the window has handled every event this thread raised before the call,
    // so an entry is freed only after the window has seen its end and dropped its pointer.
    virtual void afterPendingEvents(std::function<void()> job) = 0;
};

// The installed window, or a stand-in that drops every event and runs jobs at once.
WindowEvents& windowEvents();
// Installs `events` (nullptr: the stand-in again). The caller keeps it alive while installed.
void setWindowEvents(WindowEvents* events);
