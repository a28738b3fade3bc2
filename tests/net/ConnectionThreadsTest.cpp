#include "net/ConnectionThreads.h"

#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

constexpr int kWaitMs = 5000;

// Works that each wait until all of them run at once: with one work queued behind another,
// they would give up after the bound instead.
class Gathering {
public:
    explicit Gathering(int count) : count(count) {}
    // True when all `count` arrived within the bound.
    bool arrive() {
        std::unique_lock lock(mutex);
        ++arrived;
        all.notify_all();
        return all.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                            [&] { return arrived >= count; });
    }

private:
    const int count;
    int arrived = 0;
    std::mutex mutex;
    std::condition_variable all;
};

// Runs `count` works that meet each other; how many met everyone, once all are done.
int runTogether(ConnectionThreads& pool, int count) {
    Gathering gathering(count);
    std::atomic<int> met{0}, done{0};
    for (int i = 0; i < count; ++i)
        pool.run([&] {
            if (gathering.arrive())
                ++met;
            ++done;
        });
    waitUntil([&] { return done == count; }, 2 * kWaitMs);
    return met;
}

TEST(ConnectionThreadsTest, EveryWorkRunsOnAThreadOfItsOwnAtOnce) {
    ConnectionThreads pool(10s, 4);
    EXPECT_EQ(runTogether(pool, 16), 16);
}

TEST(ConnectionThreadsTest, AFinishedThreadTakesTheNextWork) {
    ConnectionThreads pool(10s, 4);
    std::thread::id first, second;
    std::atomic<int> done{0};
    pool.run([&] {
        first = std::this_thread::get_id();
        ++done;
    });
    ASSERT_TRUE(waitUntil([&] { return pool.idleCount() == 1; }, kWaitMs));
    pool.run([&] {
        second = std::this_thread::get_id();
        ++done;
    });
    ASSERT_TRUE(waitUntil([&] { return done == 2 && pool.idleCount() == 1; }, kWaitMs));
    EXPECT_EQ(first, second);
    EXPECT_EQ(pool.threadCount(), 1);
}

TEST(ConnectionThreadsTest, AnIdleThreadEndsAfterTheIdleTimeAndANewOneStartsLater) {
    ConnectionThreads pool(50ms, 4);
    std::atomic<int> done{0};
    pool.run([&] { ++done; });
    ASSERT_TRUE(waitUntil([&] { return done == 1; }, kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return pool.threadCount() == 0; }, kWaitMs));
    EXPECT_EQ(pool.idleCount(), 0);
    pool.run([&] { ++done; });
    EXPECT_TRUE(waitUntil([&] { return done == 2; }, kWaitMs));
}

TEST(ConnectionThreadsTest, TheIdleThreadsAreBounded) {
    struct Case {
        int works;
        int maxIdle;
        int idleAfter;
    };
    for (const Case c : {Case{1, 4, 1}, Case{6, 2, 2}, Case{3, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.works << " works, at most " << c.maxIdle);
        ConnectionThreads pool(10s, c.maxIdle);
        EXPECT_EQ(runTogether(pool, c.works), c.works);
        // Finished threads first become idle or end; then no other thread is left.
        EXPECT_TRUE(waitUntil([&] { return pool.idleCount() == c.idleAfter; }, kWaitMs));
        EXPECT_TRUE(waitUntil([&] { return pool.threadCount() == c.idleAfter; }, kWaitMs));
        EXPECT_EQ(pool.idleCount(), c.idleAfter);
    }
}

TEST(ConnectionThreadsTest, DestroyingThePoolEndsItsIdleThreadsAndWaitsForWorkers) {
    std::atomic<bool> finished{false};
    {
        ConnectionThreads pool(10s, 4);
        EXPECT_EQ(runTogether(pool, 3), 3);
        pool.run([&] {
            std::this_thread::sleep_for(200ms);
            finished = true;
        });
    } // returns only once the idle threads and the sleeping work have ended
    EXPECT_TRUE(finished);
}

} // namespace
