#pragma once

#include "core/PeerSignals.h"
#include "support/RecordingWindow.h"

#include <QObject>

// Connects a RecordingWindow to the signals of the peer service, where the desktop window and
// the web service would connect, for as long as it lives. Every event is recorded on the thread
// that raised it. Offers reach the window only when `asks` (it answers them with its `answer`);
// otherwise nobody can be asked and the service refuses them.
class ServiceRecorder {
public:
    ServiceRecorder(PeerSignals& service, RecordingWindow& window, bool asks = false) {
        RecordingWindow* w = &window;
        const auto on = [&](auto signal, auto record) {
            QObject::connect(&service, signal, &context, record, Qt::DirectConnection);
        };
        on(&PeerSignals::sigNewMessage,
           [w](Device d, QString text, bool left) { w->newMessage(d, text, left); });
        on(&PeerSignals::sigTextFailed,
           [w](QString id, Device peer, QString reason) { w->textFailed(id, peer, reason); });
        on(&PeerSignals::sigNewWebClient,
           [w](QString token, QString ip) { w->newWebClient(token, ip); });
        on(&PeerSignals::sigFileCard, [w](FileCard card) { w->fileCard(card); });
        on(&PeerSignals::sigFileProgress,
           [w](QString uuid, int percent) { w->fileProgress(uuid, percent); });
        on(&PeerSignals::sigFileEnded, [w](QString uuid, bool ok, QString path, QString reason) {
            w->fileEnded(uuid, ok, path, reason);
        });
        if (asks)
            on(&PeerSignals::sigAskToReceive,
               [w](AcceptFiles* request) { w->askToReceive(request); });
        on(&PeerSignals::sigCopyText, [w](QString text) { w->copyText(text); });
        on(&PeerSignals::sigPendingJob,
           [w](PendingJob job) { w->afterPendingEvents(std::move(job)); });
        on(&PeerSignals::sigChatNotice,
           [w](ChatNotice notice) { w->sendWebSocketMessage(notice); });
        on(&PeerSignals::sigDeviceListChanged, [w] { w->sendDeviceList(); });
    }
    ServiceRecorder(const ServiceRecorder&) = delete;
    ServiceRecorder& operator=(const ServiceRecorder&) = delete;

private:
    QObject context; // the connections end with it
};
