#include "net/ConnectionThreads.h"

#include <algorithm>
#include <thread>

namespace {
// A waiting thread costs only the stack pages it has used, and only until kIdleTime passes.
// The count bound keeps a large burst from leaving hundreds behind; below it, a steady load of
// that many connections at once (a browser's, a benchmark's 64) starts no threads at all.
constexpr auto kIdleTime = std::chrono::seconds(10);
constexpr int kMaxIdle = 128;
} // namespace

ConnectionThreads& ConnectionThreads::global() {
    static auto* const threads = new ConnectionThreads(kIdleTime, kMaxIdle);
    return *threads;
}

ConnectionThreads::ConnectionThreads(std::chrono::milliseconds idleTime, int maxIdle)
    : idleTime(idleTime), maxIdle(maxIdle) {}

ConnectionThreads::~ConnectionThreads() {
    std::unique_lock lock(mutex);
    stopping = true;
    for (const std::shared_ptr<Slot>& slot : idle) {
        const std::lock_guard slotLock(slot->mutex);
        slot->stop = true;
        slot->called.notify_one();
    }
    idle.clear();
    ended.wait(lock, [&] { return threads == 0; });
}

void ConnectionThreads::start(std::unique_ptr<Work> work) {
    std::shared_ptr<Slot> slot;
    {
        const std::lock_guard lock(mutex);
        if (idle.empty()) {
            ++threads;
        } else {
            slot = idle.back();
            idle.pop_back();
        }
    }
    if (!slot) {
        try {
            std::thread(&ConnectionThreads::serve, this, std::move(work)).detach();
        } catch (...) { // no thread to be had: the caller learns it as it would without a pool
            const std::lock_guard lock(mutex);
            --threads;
            throw;
        }
        return;
    }
    // Notified under the slot's lock: once it is released the thread may run, finish and end,
    // taking the slot with it.
    const std::lock_guard lock(slot->mutex);
    slot->work = std::move(work);
    slot->called.notify_one();
}

int ConnectionThreads::idleCount() {
    const std::lock_guard lock(mutex);
    return int(idle.size());
}

int ConnectionThreads::threadCount() {
    const std::lock_guard lock(mutex);
    return threads;
}

void ConnectionThreads::serve(std::unique_ptr<Work> work) {
    {
        const auto slot = std::make_shared<Slot>();
        do {
            (*work)();
            work.reset(); // what the connection held goes before the thread waits
        } while (nextWork(slot, work));
    }
    // Under the lock, so that the destructor cannot return before this thread is done with it.
    const std::lock_guard lock(mutex);
    if (--threads == 0)
        ended.notify_all();
}

bool ConnectionThreads::nextWork(const std::shared_ptr<Slot>& slot, std::unique_ptr<Work>& work) {
    {
        const std::lock_guard lock(mutex);
        if (stopping || int(idle.size()) >= maxIdle)
            return false;
        idle.push_back(slot);
    }
    std::unique_lock lock(slot->mutex);
    const auto wasCalled = [&] { return slot->work != nullptr || slot->stop; };
    if (!slot->called.wait_for(lock, idleTime, wasCalled)) {
        lock.unlock();
        if (leave(slot))
            return false;
        // Taken off the list just now, by start() or the destructor: the call is on its way.
        lock.lock();
        slot->called.wait(lock, wasCalled);
    }
    if (!slot->work)
        return false;
    work = std::move(slot->work);
    return true;
}

bool ConnectionThreads::leave(const std::shared_ptr<Slot>& slot) {
    const std::lock_guard lock(mutex);
    const auto it = std::find(idle.begin(), idle.end(), slot);
    if (it == idle.end())
        return false;
    idle.erase(it);
    return true;
}
