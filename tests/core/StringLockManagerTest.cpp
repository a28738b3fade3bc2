#include "base/StringLockManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST(StringLockManager, SameNameSameMutexDifferentNamesDistinct) {
    std::mutex* a = StringLockManager::getStringLock("mMapMutex");
    EXPECT_EQ(a, StringLockManager::getStringLock("mMapMutex"));
    EXPECT_NE(a, StringLockManager::getStringLock("mDevicesMutex"));
    EXPECT_NE(a, StringLockManager::getStringLock("mmapmutex"));
}

// Many threads asking for many names at once must agree on one mutex per name, and the mutex
// must really exclude: a counter bumped under it loses no increment.
TEST(StringLockManager, ConcurrentLookupsAgreeAndExclude) {
    constexpr int threads = 8, rounds = 2000;
    std::vector<std::set<std::mutex*>> seen(threads);
    long counter = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &seen, &counter] {
            for (int i = 0; i < rounds; ++i) {
                seen[t].insert(StringLockManager::getStringLock("n" + std::to_string(i % 50)));
                std::mutex* m = StringLockManager::getStringLock("counter");
                std::lock_guard<std::mutex> hold(*m);
                ++counter;
            }
        });
    }
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(counter, long(threads) * rounds);
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(seen[0].size(), 50u);
}
