#pragma once

#include <QString>

namespace platform {

// An exclusive claim on a file that lasts while the object lives, or until the process ends
// however it ends: the system lets go of the claim of a process that is gone, so a crash never
// leaves a stale claim behind. Children started by the holder do not inherit it.
class InstanceLock {
public:
    enum class State {
        Held,     // this object holds the claim
        Taken,    // another holder has it
        Unusable, // the file cannot be opened or claimed at all
    };

    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Asks once more for a claim that another holder had; a held or unusable one stays so.
    State retry();
    State state() const { return current; }

private:
    int fd = -1;
    State current = State::Unusable;
};

} // namespace platform
