#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

// One setting that the window writes while connection and discovery threads read it. A reader
// gets a copy taken whole, never a value half-written; nobody waits longer than a copy takes.
// Numbers and switches are atomics; texts are copied under a lock of their own (a QString copy
// only bumps a reference count, so the lock is held for nanoseconds and never across I/O).
template <class T, bool = std::is_trivially_copyable_v<T>> class ConfigValue {
public:
    ConfigValue() = default;
    ConfigValue(const ConfigValue&) = delete;
    ConfigValue& operator=(const ConfigValue&) = delete;

    T get() const {
        std::lock_guard<std::mutex> hold(lock);
        return value;
    }
    operator T() const { return get(); }
    ConfigValue& operator=(T fresh) {
        {
            std::lock_guard<std::mutex> hold(lock);
            std::swap(value, fresh);
        }
        return *this; // the old value is released outside the lock
    }

private:
    mutable std::mutex lock;
    T value{};
};

template <class T> class ConfigValue<T, true> {
public:
    ConfigValue() = default;
    ConfigValue(const ConfigValue&) = delete;
    ConfigValue& operator=(const ConfigValue&) = delete;

    T get() const { return value.load(std::memory_order_acquire); }
    operator T() const { return get(); }
    ConfigValue& operator=(T fresh) {
        value.store(fresh, std::memory_order_release);
        return *this;
    }

private:
    std::atomic<T> value{};
};
