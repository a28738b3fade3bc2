/*
 * Passes transfer events on to the window as Qt signals, and sends none when no window exists.
 * onStart gives each entry the uuid that the later progress and finish signals carry, so it has to
 * come first.
 */
#include "transfer/WindowProgressCallback.h"

#include "net/Utils.h"
#include "transfer/FileTransfer.h"
#include "transfer/LFile.h"
#include "ui/CorvaneWindow.h"

void WindowProgressCallback::onStart(FileTransfer* t) {
    CorvaneWindow* w = CorvaneWindow::getInstance();
    for (LFile* e : t->files) {
        // Set whether or not there is a window.
        e->setUuid(Utils::getUUID());
        if (w)
            Q_EMIT w->sigRecviceFile(e, e->getUuid(), e->getFileName(), t->fromDevice.getDevName(),
                                     e->getFileSize(), receiving, !e->isDirectory(), false);
    }
}

void WindowProgressCallback::onProgress(FileTransfer*, LFile* e) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigRecviceFileProgress(e->getUuid(), e->getProgress());
}

void WindowProgressCallback::onFinish(FileTransfer*, LFile* e, bool success) {
    if (CorvaneWindow* w = CorvaneWindow::getInstance())
        Q_EMIT w->sigRecviceFileSuccess(e->getUuid(), success, e->getPath());
}
