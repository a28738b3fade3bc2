/*
 * Builds the browsers' notice of one entry from its name, size and failure reason and the peer's
 * name and mode; sending it is the caller's part.
 */
#include "transfer/stream/PeerEvents.h"

#include "base/Utils.h"
#include "device/Device.h"
#include "transfer/stream/LFile.h"

ChatNotice fileNotice(const LFile& entry, const Device& peer, bool isLeft) {
    ChatNotice notice;
    notice.message = entry.getFileName();
    notice.devName = peer.getDevName();
    notice.messageType = 2;
    notice.devType = peer.getDevMode();
    notice.fileSize = Utils::computeSize(entry.getFileSize());
    notice.isLeft = isLeft;
    notice.failReason = entry.getFailReason();
    return notice;
}
