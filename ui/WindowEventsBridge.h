#pragma once

#include "transfer/stream/WindowEvents.h"

// The window's side of the events raised below it: each becomes the matching signal of
// CorvaneWindow, queued to the GUI thread.
class WindowEventsBridge final : public WindowEvents {
public:
    void newMessage(const Device& device, const QString& message, bool isLeft) override;
    void textFailed(const QString& textId, const Device& peer, const QString& reason) override;
    void newWebClient(const QString& token, const QString& ip) override;
    void recviceFile(LFile* lFile, const QString& uuid, const QString& message,
                     const QString& userName, mlong fileSize, bool left, bool isFile,
                     bool completed) override;
    void recviceFileProgress(const QString& uuid, int progress) override;
    void recviceFileSuccess(const QString& uuid, bool completed, const QString& filePath,
                            const QString& reason) override;
    bool requstRecvFiles(AcceptFiles* acceptFiles) override;
    void copyText(const QString& text) override;
    void afterPendingEvents(std::function<void()> job) override;
};
