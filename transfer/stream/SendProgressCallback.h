#pragma once

#include "transfer/stream/WindowProgressCallback.h"

// The sending side's cards: each entry is shown as leaving this computer, and a file that
// went out is also shown to the browsers.
class SendProgressCallback : public WindowProgressCallback {
public:
    explicit SendProgressCallback(PeerEvents& events) : WindowProgressCallback(events, false) {}
    void onFinish(FileTransfer* transfer, LFile* entry, bool success) override;
};
