#include "net/LingeringClose.h"

#include "net/TCPClient.h"
#include "support/Loopback.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {
using namespace std::chrono_literals;

constexpr int kWaitMs = 5000;

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7) % 251);
    return bytes;
}

bool sendAll(TCPClient& end, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const int n = end.send(bytes.data() + at, int(bytes.size() - at), 0);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// Everything until the end of the stream; nothing when the connection fails first.
std::optional<std::string> readToEnd(TCPClient& end) {
    std::string got;
    char piece[64 * 1024];
    for (;;) {
        const int n = end.recv(piece, sizeof piece, 0);
        if (n == 0)
            return got;
        if (n < 0)
            return std::nullopt;
        got.append(piece, size_t(n));
    }
}

class LingeringCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(p.open());
        ASSERT_TRUE(p.limitBlocking(kWaitMs / 1000));
    }
    // The server's end, done with its answer, goes to `closer`.
    void handOver(LingeringClose& closer) {
        p.far->shutdownSending();
        closer.add(p.far->handOver());
        p.far->close(); // what the callers do; it must leave the socket to the closer
        p.far.reset();
    }
    Loopback p;
};

TEST_F(LingeringCloseTest, ThePeerGetsTheWholeAnswerThoughItSendsAfterIt) {
    LingeringClose closer(10s, 4 << 20);
    const std::string answer = pattern(1 << 20);
    ASSERT_TRUE(sendAll(*p.far, answer));
    handOver(closer);
    // Bytes arriving at a closed socket would reset the connection, and the answer still
    // unread here would be lost with it.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(sendAll(*p.near, pattern(256 * 1024)));
    const std::optional<std::string> got = readToEnd(*p.near);
    ASSERT_TRUE(got.has_value()) << "the connection was reset";
    EXPECT_EQ(got->size(), answer.size());
    EXPECT_TRUE(*got == answer);
    EXPECT_EQ(closer.waiting(), 1) << "closed before the peer ended its side";
    p.near->close();
    EXPECT_TRUE(waitUntil([&] { return closer.waiting() == 0; }, kWaitMs));
}

TEST_F(LingeringCloseTest, APeerThatNeverEndsItsSideIsClosedAfterTheLingerTime) {
    LingeringClose closer(300ms, 1 << 20);
    QElapsedTimer clock;
    clock.start();
    handOver(closer);
    EXPECT_EQ(readToEnd(*p.near), std::string());
    EXPECT_TRUE(waitUntil([&] { return closer.waiting() == 0; }, kWaitMs));
    EXPECT_GE(clock.elapsed(), 250);
}

TEST_F(LingeringCloseTest, APeerThatSendsTooMuchIsCutOff) {
    LingeringClose closer(10s, 64 * 1024);
    handOver(closer);
    // Fails once the closer gives up; the bytes only need to go out until then.
    auto sender =
        std::async(std::launch::async, [&] { return sendAll(*p.near, pattern(8 << 20)); });
    EXPECT_TRUE(waitUntil([&] { return closer.waiting() == 0; }, kWaitMs))
        << "still waiting long after the byte bound";
    p.near->close(); // ends the sender if it still runs
    sender.wait();
}

TEST_F(LingeringCloseTest, DestroyingTheCloserClosesWhatWaits) {
    {
        LingeringClose closer(10s, 1 << 20);
        handOver(closer);
        EXPECT_TRUE(waitUntil([&] { return closer.waiting() == 1; }, kWaitMs));
    }
    // A closed socket answers what arrives with a reset.
    ASSERT_EQ(p.near->send("x", 1, 0), 1);
    char byte;
    EXPECT_EQ(p.near->recv(&byte, 1, 0), 0); // the end of the answer
    EXPECT_TRUE(waitUntil(
        [&] {
            const int n = p.near->send("x", 1, 0);
            return n < 0 && (errno == ECONNRESET || errno == EPIPE);
        },
        kWaitMs));
}

} // namespace
