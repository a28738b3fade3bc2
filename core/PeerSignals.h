#pragma once

#include "device/Device.h"
#include "transfer/stream/AcceptFiles.h"
#include "transfer/stream/PeerEvents.h"

#include <QObject>
#include <QString>

#include <functional>

using PendingJob = std::function<void()>;
Q_DECLARE_METATYPE(PendingJob)

// The events of the peer service and the transfers as signals, from whichever thread raised
// them. The window connects to them (queued to its thread when raised elsewhere, so the events
// one thread raised arrive in that order); the web service connects to the browsers' notices
// directly. Apart from the service, it lets the window be shown with no network behind it.
class PeerSignals : public QObject, public PeerEvents {
    Q_OBJECT

public:
    explicit PeerSignals(QObject* parent = nullptr);

    // Each emits its signal.
    void newMessage(const Device& device, const QString& message, bool isLeft) override;
    void textFailed(const QString& textId, const Device& peer, const QString& reason) override;
    void newWebClient(const QString& token, const QString& ip) override;
    void fileCard(const FileCard& card) override;
    void fileProgress(const QString& uuid, int progress) override;
    void fileEnded(const QString& uuid, bool completed, const QString& filePath,
                   const QString& reason) override;
    // False when nothing is connected to sigAskToReceive: nobody can be asked.
    bool askToReceive(AcceptFiles* acceptFiles) override;
    void copyText(const QString& text) override;
    // Behind the events already emitted, through sigPendingJob; at once when nothing is
    // connected to it.
    void afterPendingEvents(std::function<void()> job) override;
    void sendWebSocketMessage(const ChatNotice& notice) override;
    void sendDeviceList() override;

Q_SIGNALS:
    void sigNewMessage(Device device, QString message, bool isLeft);
    void sigTextFailed(QString textId, Device peer, QString reason);
    void sigNewWebClient(QString token, QString ip);
    void sigFileCard(FileCard card);
    void sigFileProgress(QString uuid, int progress);
    void sigFileEnded(QString uuid, bool completed, QString filePath, QString reason);
    void sigAskToReceive(AcceptFiles* acceptFiles);
    void sigCopyText(QString text);
    // A job for the window's thread, to run once it has handled the events before it: connect
    // it queued.
    void sigPendingJob(PendingJob job);
    // For the browsers: connect these directly, they come on the raising thread.
    void sigChatNotice(ChatNotice notice);
    void sigDeviceListChanged();
};
