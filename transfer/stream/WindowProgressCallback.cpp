#include "transfer/stream/WindowProgressCallback.h"

#include "base/Utils.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/WindowEvents.h"

void WindowProgressCallback::onStart(FileTransfer* t) {
    for (LFile* e : t->files) {
        e->setUuid(Utils::getUUID());
        windowEvents().recviceFile(e, e->getUuid(), e->getFileName(), t->fromDevice.getDevName(),
                                   e->getFileSize(), receiving, !e->isDirectory(), false);
    }
}

void WindowProgressCallback::onProgress(FileTransfer*, LFile* e) {
    windowEvents().recviceFileProgress(e->getUuid(), e->getProgress());
}

void WindowProgressCallback::onFinish(FileTransfer*, LFile* e, bool success) {
    windowEvents().recviceFileSuccess(e->getUuid(), success, e->getPath(),
                                      success ? QString() : e->getFailReason());
}
