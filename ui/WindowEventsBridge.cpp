/*
 * Hands events from the transfer side to the main window by emitting the window's own signals,
 * with the arguments passed on unchanged. The window is looked up anew at each call, because
 * events can arrive while there is none; a plain notification is then dropped, while the two calls
 * that others depend on, requstRecvFiles() and afterPendingEvents(), have an answer of their own
 * for that case.
 */
#include "ui/WindowEventsBridge.h"

#include "ui/CorvaneWindow.h"

#include <QMetaObject>

void WindowEventsBridge::newMessage(const Device& device, const QString& message, bool isLeft) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigNewMessage(device, message, isLeft);
}

void WindowEventsBridge::textFailed(const QString& textId, const Device& peer,
                                    const QString& reason) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigTextFailed(textId, peer, reason);
}

void WindowEventsBridge::newWebClient(const QString& token, const QString& ip) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigNewWebClient(token, ip);
}

void WindowEventsBridge::recviceFile(LFile* lFile, const QString& uuid, const QString& message,
                                     const QString& userName, mlong fileSize, bool left,
                                     bool isFile, bool completed) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigRecviceFile(lFile, uuid, message, userName, fileSize, left, isFile, completed);
}

void WindowEventsBridge::recviceFileProgress(const QString& uuid, int progress) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigRecviceFileProgress(uuid, progress);
}

void WindowEventsBridge::recviceFileSuccess(const QString& uuid, bool completed,
                                            const QString& filePath, const QString& reason) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigRecviceFileSuccess(uuid, completed, filePath, reason);
}

// The result tells only whether there was a window to ask, not what the user decided. On false
// nothing was emitted, so the caller must not wait for an answer about `acceptFiles`.
bool WindowEventsBridge::requstRecvFiles(AcceptFiles* acceptFiles) {
    CorvaneWindow* w = CorvaneWindow::getInstance();
    if (!w)
        return false;
    Q_EMIT w->sigRequstRecvFiles(acceptFiles);
    return true;
}

void WindowEventsBridge::copyText(const QString& text) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigCopyText(text);
}

// Queued behind the signals this thread emitted, which reach the window in order.
void WindowEventsBridge::afterPendingEvents(std::function<void()> job) {
    CorvaneWindow* w = CorvaneWindow::getInstance();
    // Without a window no signals are pending, so the job runs at once, on the calling thread and
    // before this returns.
    if (!w)
        return job();
    // Qt delivers events posted by one thread to one receiver in order; a direct call would
    // overtake the signals still in the queue. If the window is destroyed first, the job goes with
    // its queue.
    QMetaObject::invokeMethod(w, std::move(job), Qt::QueuedConnection);
}
