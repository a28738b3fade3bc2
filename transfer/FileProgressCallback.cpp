/*
 * Adds one step to the base class's handling of an entry's end: an entry that succeeded is also
 * announced to the browser, with the sending device's name and mode.
 */
#include "transfer/FileProgressCallback.h"

#include "net/Utils.h"
#include "transfer/BrowserEvents.h"
#include "transfer/FileTransfer.h"
#include "transfer/LFile.h"

void FileProgressCallback::onFinish(FileTransfer* transfer, LFile* entry, bool success) {
    WindowProgressCallback::onFinish(transfer, entry, success);
    if (success)
        browserEvents().sendWebSocketMessage(
            entry->getFileName(), transfer->fromDevice.getDevName(), "", 2,
            transfer->fromDevice.getDevMode(), Utils::computeSize(entry->getFileSize()), true,
            false, false);
}
