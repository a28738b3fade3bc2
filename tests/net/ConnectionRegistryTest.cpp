/*
 * Checks how the process-wide registry ends connections it tracks: closeAll() wakes a thread
 * blocked in recv, and a connection tracked between closeAll() and open() fails its reads at once.
 * Destroyed connections must drop out before a later close. The tests share one global object, so
 * the order of closing and reopening matters across them.
 */
#include "net/ConnectionRegistry.h"

#include "net/TCPClient.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {
using namespace std::chrono_literals;

class ConnectionRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { registry.open(); }
    // closeAll() leaves the registry closing whatever is tracked next, so it is reopened here for
    // the tests that follow in the same process.
    void TearDown() override { registry.open(); }
    ConnectionRegistry& registry = ConnectionRegistry::global();
};

TEST_F(ConnectionRegistryTest, ClosingWakesAThreadBlockedOnATrackedConnection) {
    Loopback p;
    ASSERT_TRUE(p.open());
    registry.track(p.far.get());
    auto reader = std::async(std::launch::async, [&] {
        // Lives until the lambda returns, which keeps this thread counted as a worker while recv
        // blocks.
        const ConnectionRegistry::Worker working;
        char byte;
        return p.far->recv(&byte, 1, 0);
    });
    // The timeout shows that recv is really blocked, so its later -1 comes from closeAll().
    ASSERT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(registry.waitForWorkers(50)) << "a blocked worker is still at work";
    registry.closeAll();
    ASSERT_EQ(reader.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(reader.get(), -1);
    EXPECT_TRUE(registry.waitForWorkers(3000));
    EXPECT_EQ(registry.workerCount(), 0);
}

TEST_F(ConnectionRegistryTest, AConnectionTrackedWhileClosingIsClosedAtOnceUntilReopened) {
    registry.closeAll();
    Loopback late;
    ASSERT_TRUE(late.open());
    registry.track(late.far.get());
    char byte;
    EXPECT_EQ(late.far->recv(&byte, 1, 0), -1);

    registry.open();
    Loopback fresh;
    ASSERT_TRUE(fresh.open());
    registry.track(fresh.far.get());
    ASSERT_EQ(fresh.near->send("x", 1, 0), 1);
    EXPECT_EQ(fresh.far->recv(&byte, 1, 0), 1);
}

// A tracked connection that is gone leaves the list by itself: closing afterwards touches only
// live ones (the sanitizer build turns a freed one into a failure).
TEST_F(ConnectionRegistryTest, DestroyedConnectionsLeaveTheList) {
    Loopback kept;
    ASSERT_TRUE(kept.open());
    registry.track(kept.far.get());
    for (int i = 0; i < 20; ++i) {
        Loopback gone;
        ASSERT_TRUE(gone.open());
        registry.track(gone.far.get());
        registry.track(gone.near.get());
    }
    registry.closeAll();
    char byte;
    EXPECT_EQ(kept.far->recv(&byte, 1, 0), -1);
}
} // namespace
