/*
 * Holds the process-wide receiver of browser events and falls back to one that does nothing, so
 * callers need no null check.
 */
#include "transfer/stream/BrowserEvents.h"

#include <atomic>

namespace {
class NoBrowsers final : public BrowserEvents {
public:
    void sendWebSocketMessage(const QString&, const QString&, const QString&, int, int,
                              const QString&, bool, bool, bool) override {}
    void sendDeviceList() override {}
    void newClient(TCPClient*, const QString&) override {}
};

NoBrowsers noBrowsers;
std::atomic<BrowserEvents*> installed{nullptr};
} // namespace

BrowserEvents& browserEvents() {
    BrowserEvents* events = installed.load(std::memory_order_acquire);
    return events ? *events : noBrowsers;
}

// The pointer is not owned, and null restores the fallback. Release here pairs with the acquire in
// browserEvents, so a thread that sees the pointer also sees the finished object.
void setBrowserEvents(BrowserEvents* events) {
    installed.store(events, std::memory_order_release);
}
