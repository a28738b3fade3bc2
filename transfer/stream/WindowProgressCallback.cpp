/*
 * Turns the steps of a transfer into window events, tied together by each entry's uuid. The start
 * must come first, because it assigns the uuid that progress and end are raised under. The
 * receiving flag decides which device counts as the peer.
 */
#include "transfer/stream/WindowProgressCallback.h"

#include "base/Utils.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/PeerEvents.h"
#include "transfer/stream/TransferLog.h"

void WindowProgressCallback::onStart(FileTransfer* t) {
    for (LFile* e : t->files) {
        // An entry sent again keeps the uuid it was given, so that its card is the old one.
        if (receiving || e->getUuid().isEmpty())
            e->setUuid(Utils::getUUID());
        FileCard card;
        card.entry = e;
        card.uuid = e->getUuid();
        card.message = e->getFileName();
        card.userName = t->fromDevice.getDevName();
        card.fileSize = e->getFileSize();
        card.left = receiving;
        card.isFile = !e->isDirectory();
        card.peer = receiving ? t->fromDevice : t->toDevice;
        events.fileCard(card);
    }
}

void WindowProgressCallback::onProgress(FileTransfer*, LFile* e) {
    events.fileProgress(e->getUuid(), e->getProgress());
}

void WindowProgressCallback::onFinish(FileTransfer* t, LFile* e, bool success) {
    // The peer is the other side: the sender when receiving, the target when sending.
    const Device& peer = receiving ? t->fromDevice : t->toDevice;
    TransferLog::ended(receiving ? TransferLog::Side::Receiving : TransferLog::Side::Sending,
                       peer.getDevIp(), *e, success);
    events.fileEnded(e->getUuid(), success, e->getPath(), success ? QString() : e->getFailReason());
}

// The order matters: the cards need their uuids before they can end, and the outcome must be set
// before onFinish reads it for the log and the fail reason.
void endUnstarted(ProgressCallback& cards, FileTransfer* transfer, const Outcome& why) {
    cards.onStart(transfer);
    for (LFile* e : transfer->files) {
        e->setOutcome(why);
        cards.onFinish(transfer, e, false);
    }
}
