#include "transfer/stream/WindowProgressCallback.h"

#include "base/Utils.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/PeerEvents.h"

void WindowProgressCallback::onStart(FileTransfer* t) {
    for (LFile* e : t->files) {
        e->setUuid(Utils::getUUID());
        FileCard card;
        card.entry = e;
        card.uuid = e->getUuid();
        card.message = e->getFileName();
        card.userName = t->fromDevice.getDevName();
        card.fileSize = e->getFileSize();
        card.left = receiving;
        card.isFile = !e->isDirectory();
        events.recviceFile(card);
    }
}

void WindowProgressCallback::onProgress(FileTransfer*, LFile* e) {
    events.recviceFileProgress(e->getUuid(), e->getProgress());
}

void WindowProgressCallback::onFinish(FileTransfer*, LFile* e, bool success) {
    events.recviceFileSuccess(e->getUuid(), success, e->getPath(),
                              success ? QString() : e->getFailReason());
}
