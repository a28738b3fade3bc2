/*
 * After the base class has handled an entry's end, a successful one is also announced to the
 * browser under the receiving device's name and mode; a failed one sends no browser message.
 */
#include "transfer/FileSendProgressCallback.h"

#include "net/Utils.h"
#include "transfer/BrowserEvents.h"
#include "transfer/FileTransfer.h"
#include "transfer/LFile.h"

void FileSendProgressCallback::onFinish(FileTransfer* transfer, LFile* entry, bool success) {
    WindowProgressCallback::onFinish(transfer, entry, success);
    if (success)
        browserEvents().sendWebSocketMessage(entry->getFileName(), transfer->toDevice.getDevName(),
                                             "", 2, transfer->toDevice.getDevMode(),
                                             Utils::computeSize(entry->getFileSize()), false, false,
                                             false);
}
