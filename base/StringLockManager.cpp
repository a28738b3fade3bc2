#include "base/StringLockManager.h"

#include <map>
#include <memory>

namespace {
struct Registry {
    std::mutex guard;
    // Mutexes are neither movable nor copyable; owning them through pointers keeps their
    // addresses stable however the map grows.
    std::map<std::string, std::unique_ptr<std::mutex>> locks;
};

Registry& registry() {
    static Registry instance;
    return instance;
}
} // namespace

std::mutex* StringLockManager::getStringLock(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.guard);
    auto& slot = r.locks[name];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return slot.get();
}
