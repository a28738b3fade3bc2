#pragma once

#include "transfer/stream/Outcome.h"
#include "transfer/stream/ProgressCallback.h"

class PeerEvents;

// Tells the main window about the entries of a transfer: one card per top-level entry, its
// progress and its end, raised on `events`. Both ends of the stream protocol use it;
// `receiving` sets the side.
class WindowProgressCallback : public ProgressCallback {
public:
    WindowProgressCallback(PeerEvents& events, bool receiving)
        : events(events), receiving(receiving) {}
    void onStart(FileTransfer* transfer) override;
    void onProgress(FileTransfer* transfer, LFile* entry) override;
    void onFinish(FileTransfer* transfer, LFile* entry, bool success) override;

protected:
    PeerEvents& events;

private:
    bool receiving;
};

// A transfer that ends before any of its bytes moved: each entry still gets its card, which ends
// at once with `why` (unless it failed already), so that the user sees what became of it.
void endUnstarted(ProgressCallback& cards, FileTransfer* transfer, const Outcome& why);
