/*
 * Turns calls made through the PeerEvents interface into Qt signals with the same arguments, so
 * the raising thread needs no knowledge of who listens. Two calls first check for a listener,
 * because their callers need an outcome either way: one answers false, the other runs the job
 * itself. The object keeps no state beyond its connections.
 */
#include "core/PeerSignals.h"

#include <QMetaMethod>

namespace {
// Signals cross threads as queued events, which copy their arguments: every argument type must
// be known to the meta-type system before the first emission.
void registerMetaTypes() {
    // The names spell the types as the signal signatures do, so a lookup by name finds them, the
    // alias PendingJob included.
    qRegisterMetaType<Device>("Device");
    qRegisterMetaType<FileCard>("FileCard");
    qRegisterMetaType<ChatNotice>("ChatNotice");
    qRegisterMetaType<PendingJob>("PendingJob");
    qRegisterMetaType<AcceptFiles*>("AcceptFiles*");
}
} // namespace

PeerSignals::PeerSignals(QObject* parent) : QObject(parent) {
    registerMetaTypes();
}

void PeerSignals::newMessage(const Device& device, const QString& message, bool isLeft) {
    Q_EMIT sigNewMessage(device, message, isLeft);
}

void PeerSignals::textFailed(const QString& textId, const Device& peer, const QString& reason) {
    Q_EMIT sigTextFailed(textId, peer, reason);
}

void PeerSignals::newWebClient(const QString& token, const QString& ip) {
    Q_EMIT sigNewWebClient(token, ip);
}

void PeerSignals::fileCard(const FileCard& card) {
    Q_EMIT sigFileCard(card);
}

void PeerSignals::fileProgress(const QString& uuid, int progress) {
    Q_EMIT sigFileProgress(uuid, progress);
}

void PeerSignals::fileEnded(const QString& uuid, bool completed, const QString& filePath,
                            const QString& reason) {
    Q_EMIT sigFileEnded(uuid, completed, filePath, reason);
}

bool PeerSignals::askToReceive(AcceptFiles* acceptFiles) {
    // True means only that the request was emitted. The pointer is passed uncopied, so the object
    // must outlive a queued slot's use of it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&PeerSignals::sigAskToReceive)))
        return false;
    Q_EMIT sigAskToReceive(acceptFiles);
    return true;
}

void PeerSignals::copyText(const QString& text) {
    Q_EMIT sigCopyText(text);
}

// Queued behind the signals this thread emitted, which reach the window in order.
void PeerSignals::afterPendingEvents(std::function<void()> job) {
    // Without a listener the job would vanish with the emission, so it runs here, on the calling
    // thread.
    if (!isSignalConnected(QMetaMethod::fromSignal(&PeerSignals::sigPendingJob)))
        return job();
    Q_EMIT sigPendingJob(std::move(job));
}

void PeerSignals::sendWebSocketMessage(const ChatNotice& notice) {
    Q_EMIT sigChatNotice(notice);
}

void PeerSignals::sendDeviceList() {
    Q_EMIT sigDeviceListChanged();
}
