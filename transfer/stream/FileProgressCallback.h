#pragma once

#include "transfer/stream/WindowProgressCallback.h"

// The receiving side's cards: each entry is shown as arriving from the peer, and a file that
// arrived is also shown to the browsers.
class FileProgressCallback : public WindowProgressCallback {
public:
    explicit FileProgressCallback(PeerEvents& events) : WindowProgressCallback(events, true) {}
    void onFinish(FileTransfer* transfer, LFile* entry, bool success) override;
};
