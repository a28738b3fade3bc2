#include "net/ConnectionRegistry.h"

#include "net/TCPClient.h"
#include "net/TCPServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {
using namespace std::chrono_literals;

// Both ends of one loopback connection.
struct Pair {
    TCPServer server{0};
    std::unique_ptr<TCPClient> near, far;
    void open() {
        ASSERT_EQ(server.bind(), 1);
        near = std::make_unique<TCPClient>("127.0.0.1", server.getPort());
        ASSERT_TRUE(near->connect());
        far = server.accept();
        ASSERT_TRUE(far);
    }
};

class ConnectionRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { registry.open(); }
    void TearDown() override { registry.open(); }
    ConnectionRegistry& registry = ConnectionRegistry::global();
};

TEST_F(ConnectionRegistryTest, ClosingWakesAThreadBlockedOnATrackedConnection) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.open());
    registry.track(p.far.get());
    auto reader = std::async(std::launch::async, [&] {
        const ConnectionRegistry::Worker working;
        char byte;
        return p.far->recv(&byte, 1, 0);
    });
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
    Pair late;
    ASSERT_NO_FATAL_FAILURE(late.open());
    registry.track(late.far.get());
    char byte;
    EXPECT_EQ(late.far->recv(&byte, 1, 0), -1);

    registry.open();
    Pair fresh;
    ASSERT_NO_FATAL_FAILURE(fresh.open());
    registry.track(fresh.far.get());
    ASSERT_EQ(fresh.near->send("x", 1, 0), 1);
    EXPECT_EQ(fresh.far->recv(&byte, 1, 0), 1);
}

// A tracked connection that is gone leaves the list by itself: closing afterwards touches only
// live ones (the sanitizer build turns a freed one into a failure).
TEST_F(ConnectionRegistryTest, DestroyedConnectionsLeaveTheList) {
    Pair kept;
    ASSERT_NO_FATAL_FAILURE(kept.open());
    registry.track(kept.far.get());
    for (int i = 0; i < 20; ++i) {
        Pair gone;
        ASSERT_NO_FATAL_FAILURE(gone.open());
        registry.track(gone.far.get());
        registry.track(gone.near.get());
    }
    registry.closeAll();
    char byte;
    EXPECT_EQ(kept.far->recv(&byte, 1, 0), -1);
}
} // namespace
