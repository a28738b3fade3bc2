#include "transfer/stream/WindowEvents.h"

#include <atomic>

namespace {
class NoWindow final : public WindowEvents {
public:
    void newMessage(const Device&, const QString&, bool) override {}
    void textFailed(const QString&, const Device&, const QString&) override {}
    void newWebClient(const QString&, const QString&) override {}
    void recviceFile(LFile*, const QString&, const QString&, const QString&, mlong, bool, bool,
                     bool) override {}
    void recviceFileProgress(const QString&, int) override {}
    void recviceFileSuccess(const QString&, bool, const QString&, const QString&) override {}
    bool requstRecvFiles(AcceptFiles*) override { return false; }
    void copyText(const QString&) override {}
    void afterPendingEvents(std::function<void()> job) override { job(); }
};

NoWindow noWindow;
std::atomic<WindowEvents*> installed{nullptr};
} // namespace

WindowEvents& windowEvents() {
    WindowEvents* events = installed.load(std::memory_order_acquire);
    return events ? *events : noWindow;
}

void setWindowEvents(WindowEvents* events) {
    // Release pairs with the acquire in windowEvents(): a thread that sees the pointer also sees
    // the object as it was built.
    installed.store(events, std::memory_order_release);
}
