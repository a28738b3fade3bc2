#pragma once

#include "transfer/stream/WindowProgressCallback.h"

// The receiving side's cards: each entry is shown as arriving from the peer, and a file that
// arrived is also shown to the browsers.
class ReceiveProgressCallback : public WindowProgressCallback {
public:
    explicit ReceiveProgressCallback(PeerEvents& events) : WindowProgressCallback(events, true) {}
    void onFinish(FileTransfer* transfer, LFile* entry, bool success) override;
};
