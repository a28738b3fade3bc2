/*
 * Finishing an entry first runs the window's own handling in the base class, then, on success
 * alone, tells the browsers its name, its size and which device sent it.
 */
#include "transfer/stream/FileProgressCallback.h"

#include "base/Utils.h"
#include "transfer/stream/BrowserEvents.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/LFile.h"

void FileProgressCallback::onFinish(FileTransfer* transfer, LFile* entry, bool success) {
    WindowProgressCallback::onFinish(transfer, entry, success);
    if (success)
        browserEvents().sendWebSocketMessage(
            entry->getFileName(), transfer->fromDevice.getDevName(), "", 2,
            transfer->fromDevice.getDevMode(), Utils::computeSize(entry->getFileSize()), true,
            false, false);
}
