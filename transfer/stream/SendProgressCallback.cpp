/*
 * Runs the base class's finish for either outcome, then sends the browsers a notice, with isLeft
 * false, only after success.
 */
#include "transfer/stream/SendProgressCallback.h"

#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/PeerEvents.h"

void SendProgressCallback::onFinish(FileTransfer* transfer, LFile* entry, bool success) {
    WindowProgressCallback::onFinish(transfer, entry, success);
    if (success)
        events.sendWebSocketMessage(fileNotice(*entry, transfer->toDevice, false));
}
