#pragma once

#include <mutex>
#include <string>

// Process-wide registry of named mutexes. A name always maps to the same mutex for the whole
// run (entries are never removed), so threads that only share a name share the lock; callers
// lock and unlock the returned mutex themselves.
class StringLockManager {
public:
    static std::mutex* getStringLock(const std::string& name);
};
