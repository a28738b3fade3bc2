/*
 * Finishing an entry first runs the base class's handling, then, on success alone, tells the
 * browsers its name, size and receiving device. The seventh argument is false here and true on the
 * receiving side.
 */
#include "transfer/stream/FileSendProgressCallback.h"

#include "base/Utils.h"
#include "transfer/stream/BrowserEvents.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/LFile.h"

void FileSendProgressCallback::onFinish(FileTransfer* transfer, LFile* entry, bool success) {
    WindowProgressCallback::onFinish(transfer, entry, success);
    if (success)
        browserEvents().sendWebSocketMessage(entry->getFileName(), transfer->toDevice.getDevName(),
                                             "", 2, transfer->toDevice.getDevMode(),
                                             Utils::computeSize(entry->getFileSize()), false, false,
                                             false);
}
