#pragma once

#include "transfer/stream/WindowProgressCallback.h"

// The sending side's cards: each entry is shown as leaving this computer, and a file that
// went out is also shown to the browsers.
class FileSendProgressCallback : public WindowProgressCallback {
public:
    explicit FileSendProgressCallback(PeerEvents& events) : WindowProgressCallback(events, false) {}
    void onFinish(FileTransfer* transfer, LFile* entry, bool success) override;
};
