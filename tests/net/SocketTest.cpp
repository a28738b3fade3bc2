/*
 * Exercises the TCP and UDP socket classes over real loopback sockets, checking return values,
 * timing and who owns each descriptor. TCP tests mostly start from a Connection, which
 * connectLoopback() fills by binding a server, connecting a client and accepting the other end, in
 * that order. TcpPair does so before each of its tests, while table-driven tests open a fresh
 * Connection per case because a case drains or closes it. Calls that might block for ever run on a
 * BackgroundCall or are bounded by the socket timeouts of limitBlocking(). UDP tests share a
 * fixture with one receiving server.
 */
#include "net/LException.h"
#include "net/MTCPClient.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"
#include "net/UDPClient.h"
#include "net/UDPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An upper bound only: a call that is woken as it should be returns long before this, so a passing
// run does not spend the time.
constexpr auto kWakeLimit = 3s;
// Must stay longer than the pauses peers make between bytes (20 to 100 ms here), or the socket
// timeout would end a receive that the test expects to complete.
constexpr int kIoTimeoutSeconds = 5;

// Receives and sends on test sockets give up after a while, so a fault shows as a failed
// check instead of a hung test.
void limitBlocking(int fd) {
    const timeval limit{kIoTimeoutSeconds, 0};
    // A failed ASSERT returns from this helper alone, which is why the helper returns void; the
    // calling test carries on unless it checks for fatal failures.
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit), 0);
}

// Runs a call that is meant to block on a thread of its own. Whatever the call uses must be
// owned by the closure: a call that never returns is left behind when the test gives up on it.
class BackgroundCall {
public:
    explicit BackgroundCall(std::function<int()> call) {
        std::packaged_task<int()> task(std::move(call));
        // Taken before the task is moved into the thread, because a moved-from task has no shared
        // state left to give a future for.
        result = task.get_future();
        worker = std::thread(std::move(task));
    }
    // A std::thread that is still joinable when destroyed ends the program, so one branch must
    // run. An invalid future means resultWithin() already took the value and the call is over, so
    // joining is quick. A future that is valid but not ready means the call is still blocked, and
    // joining would hang the test.
    ~BackgroundCall() {
        if (result.valid() && result.wait_for(0s) != std::future_status::ready)
            worker.detach();
        else
            worker.join();
    }
    // Use it before resultWithin() has delivered a value: waiting on a future whose value was
    // taken is undefined.
    bool stillRunningAfter(std::chrono::milliseconds wait) {
        return result.wait_for(wait) == std::future_status::timeout;
    }
    // An empty optional means the call has not returned in time, which keeps it apart from a call
    // that returned -1. After an empty answer it may be asked again; after a value it may not.
    std::optional<int> resultWithin(std::chrono::milliseconds limit) {
        if (result.wait_for(limit) != std::future_status::ready)
            return std::nullopt;
        // get() leaves the future invalid, and the destructor reads that as "finished".
        return result.get();
    }

private:
    std::future<int> result;
    std::thread worker;
};

// Gives bytes whose position can be told from their value: byte 0 is 0, byte 1 is 7, byte 36 is
// 252 % 251 = 1. The sequence repeats after 251 bytes, which does not divide 1024, so byte 1024 is
// 140 and not 0, and data shifted by a whole block is noticed.
std::string pattern(int size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7) % 251);
    return bytes;
}

sockaddr_in6 ipv6Loopback(int port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Socket addresses carry the port in network byte order.
    address.sin6_port = htons(static_cast<uint16_t>(port));
    return address;
}

QString addressText(const sockaddr_in& address) {
    // Zeroed first, so the text is a terminated string even if the conversion writes nothing.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// A raw listener on the wildcard address of `family` at an ephemeral port, standing for some
// other program.
struct RawListener {
    // A constructor cannot use ASSERT, so any failure leaves fd at -1 and the test checks that.
    // Port 0 lets the kernel choose a free one, which port() then reports.
    RawListener(int family, bool v6Only, int port = 0)
        : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd < 0)
            return;
        const int flag = v6Only ? 1 : 0;
        // Set both ways rather than only switched on, because the default is a system setting; it
        // has to be done before bind().
        if (family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof flag);
        // All zero bytes are the wildcard address in IPv4 and IPv6 alike, so only the family and
        // port need filling in.
        sockaddr_storage any{};
        any.ss_family = static_cast<sa_family_t>(family);
        // The port sits at the same place in either family's address.
        reinterpret_cast<sockaddr_in6*>(&any)->sin6_port = htons(quint16(port));
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // The backlog lets the kernel complete a client's connect() before anyone accepts it, so a
        // test can do both from one thread.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), length) != 0 || ::listen(fd, 4) != 0)
            release();
    }
    ~RawListener() { release(); }
    // Safe to repeat: resetting fd keeps the destructor from closing a number that may by then
    // belong to another socket.
    void release() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Asks the kernel, since the constructor's port may have been 0. It must be called before
    // release(); afterwards there is no socket to ask and the zeroed address yields 0.
    int port() const {
        sockaddr_in6 address{}; // large enough for either family; the port sits at one place
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin6_port);
    }
    int fd;
};

// Shows only that the kernel can create IPv6 sockets; it does not look at whether any IPv6 address
// is configured.
bool machineHasIPv6() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// One loopback connection: `local` made with connect(), `remote` the accepted side; reads
// and writes on both are limited in time.
struct Connection {
    // Declared first and so destroyed last, after both ends of the connection. The 0 asks for an
    // ephemeral port, known once bind() has succeeded.
    TCPServer server{0};
    std::shared_ptr<TCPClient> local;
    std::unique_ptr<TCPClient> remote;
};

// Fills `c` or records a fatal failure, so callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise
// they would go on to use a null `local` or `remote`.
void connectLoopback(Connection& c) {
    ASSERT_EQ(c.server.bind(), 1);
    ASSERT_GT(c.server.getPort(), 0);
    c.local = std::make_shared<TCPClient>(QStringLiteral("127.0.0.1"), c.server.getPort());
    // Succeeds before accept() is called, because the kernel finishes the handshake for a
    // listening socket. That lets a single thread play both sides.
    ASSERT_TRUE(c.local->connect());
    ASSERT_TRUE(c.local->isConnected());
    c.remote = c.server.accept();
    ASSERT_TRUE(c.remote);
    ASSERT_TRUE(c.remote->isConnected());
    limitBlocking(c.local->getFd());
    limitBlocking(c.remote->getFd());
}

class TcpPair : public ::testing::Test {
protected:
    // A fatal failure in SetUp() makes gtest skip the test body, so tests can use `pair` without
    // checking it.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(connectLoopback(pair)); }
    Connection pair;
};

// One stream as the peer sends it, and the receive made against it.
struct RecvoCase {
    const char* name;
    std::vector<std::string> pieces; // sent by the peer, a little apart, before it closes
    // Where in the buffer the received bytes start; everything before it must stay as it was.
    int off;
    int size;
    // Either the full `size` or 0 when the stream ends early; a partial count is not reported.
    int expected;
};

// The pieces of the first case are 3 + 5 + 4 = 12 bytes sent 20 ms apart, so one recvo() has to
// gather several arrivals. In the short case 5 of 12 bytes come before the close, and the answer
// is 0, not 5.
TEST(TCPClient, RecvoWaitsForAllBytesOrReportsTheClose) {
    const RecvoCase cases[] = {
        {"pieces add up", {"hel", "lo wo", "rld!"}, 0, 12, 12},
        {"stored after the offset", {"abcd", "efgh"}, 3, 8, 8},
        {"short stream, then close", {"hello"}, 0, 12, 0},
        {"close before any byte", {}, 0, 4, 0},
        {"nothing asked", {"x"}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection pair;
        ASSERT_NO_FATAL_FAILURE(connectLoopback(pair));
        std::thread peer([&] {
            for (const auto& piece : c.pieces) {
                pair.remote->send(piece.data(), static_cast<int>(piece.size()), 0);
                std::this_thread::sleep_for(20ms);
            }
            pair.remote->close();
        });
        // The filler makes a write in front of the offset visible: with offset 3, "###" must
        // survive and "abcdefgh" must follow it.
        std::string buf(32, '#');
        const int got = pair.local->recvo(buf.data(), c.off, c.size, 0);
        // The thread refers to `pair` and `c`, so it has to end before either goes out of scope.
        peer.join();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(buf.substr(0, static_cast<size_t>(c.off)), std::string(c.off, '#'));
        if (c.expected > 0) {
            std::string all;
            for (const auto& piece : c.pieces)
                all += piece;
            EXPECT_EQ(buf.substr(static_cast<size_t>(c.off), static_cast<size_t>(c.size)), all);
        }
    }
}

TEST_F(TcpPair, ReadGivesBytesAsUnsignedThenMinusOneAtTheEnd) {
    const char bytes[] = {'\x00', '\x7f', '\x80', '\xff'};
    ASSERT_EQ(pair.remote->send(bytes, 4, 0), 4);
    // Bytes already sent are still delivered after the close, so the reader gets all four and then
    // the end.
    pair.remote->close();
    for (int expected : {0, 127, 128, 255})
        EXPECT_EQ(pair.local->read(), expected);
    // The end must differ from the byte 0xff, which read() gives as 255; a signed char would have
    // made both -1.
    EXPECT_EQ(pair.local->read(), -1);
}

// A stream of `streamSize` bytes, the count asked to be skipped, and the count skip() must report.
struct SkipCase {
    const char* name;
    int streamSize;
    long long skip;
    long long expected;
};

// Asking for 3000 of 2000 bytes reports 2000, the number really discarded. Skipping 1500 takes one
// block of 1024 and then only 476 of the next, so 500 bytes must still be readable.
TEST(TCPClient, SkipDiscardsExactlyWhatItReports) {
    const SkipCase cases[] = {
        {"more than the stream holds", 2000, 3000, 2000},
        {"across the 1024-byte blocks", 2000, 1500, 1500},
        {"exactly one block", 2000, 1024, 1024},
        {"at the end of the stream", 0, 10, 0},
        {"nothing", 2000, 0, 0},
        {"negative", 2000, -5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection pair;
        ASSERT_NO_FATAL_FAILURE(connectLoopback(pair));
        const std::string stream = pattern(c.streamSize);
        std::thread peer([&] {
            pair.remote->send(stream.data(), c.streamSize, 0);
            pair.remote->close();
        });
        EXPECT_EQ(pair.local->skip(c.skip), c.expected);
        peer.join();
        // What was not skipped is still there, untouched.
        const int rest = c.streamSize - static_cast<int>(c.expected);
        std::string tail(static_cast<size_t>(rest), '\0');
        // When nothing is left, `rest` is 0 and recvo() returns 0 for an empty request, so the
        // same check serves every case.
        EXPECT_EQ(pair.local->recvo(tail.data(), rest, 0), rest);
        EXPECT_EQ(tail, stream.substr(static_cast<size_t>(c.expected)));
        // The stream must now be at its end, which shows that no byte was reported skipped yet
        // left behind.
        EXPECT_EQ(pair.local->read(), -1);
    }
}

// The view is a second object on the descriptor of `pair.local`. Once it is closed its ordinary
// calls throw, sends included, while sendp() still reaches the socket.
TEST_F(TcpPair, ClosedViewThrowsButSendpStillSends) {
    auto view = std::make_unique<MTCPClient>(pair.local->getFd());
    EXPECT_FALSE(view->IsClose());
    ASSERT_EQ(view->send("ab", 2, 0), 2);

    view->close();
    EXPECT_TRUE(view->IsClose());
    EXPECT_EQ(view->sendp("cde", 3, 0), 3);
    char buf[8] = {};
    const std::vector<std::pair<const char*, std::function<void()>>> throwing = {
        {"send", [&] { view->send("x", 1, 0); }},
        {"send byte", [&] { view->send('x'); }},
        {"read", [&] { view->read(); }},
        {"recv", [&] { view->recv(buf, 1, 0); }},
        {"recvo", [&] { view->recvo(buf, 1, 0); }},
        {"recvo at offset", [&] { view->recvo(buf, 2, 1, 0); }},
    };
    for (const auto& [name, call] : throwing) {
        SCOPED_TRACE(name);
        try {
            call();
            // Reached only if the call came back normally; ADD_FAILURE() does not throw, so the
            // remaining entries are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const LException& e) {
            EXPECT_STREQ(e.what(), "recv is close");
        }
    }
    // Five bytes are "ab" from before the close and "cde" from sendp(). An "x" that had slipped
    // out of a throwing send would show up here or in the later read.
    ASSERT_EQ(pair.remote->recvo(buf, 5, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "abcde");

    // The view never owned the socket: its owner goes on using it.
    view.reset();
    EXPECT_EQ(pair.local->send("f", 1, 0), 1);
    EXPECT_EQ(pair.remote->read(), 'f');
}

TEST_F(TcpPair, SendingToAResetPeerFailsWithoutKillingTheProcess) {
    // Default action: a send without MSG_NOSIGNAL would end this test program.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    // Lingering switched on with a time of zero makes the close send a reset instead of ending the
    // connection in the normal way.
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(pair.remote->getFd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    // Destroying the object closes its descriptor, and that triggers the reset.
    pair.remote.reset();

    const std::string block = pattern(1024);
    int last = 0;
    // The first sends may still succeed, as the kernel takes bytes before the reset has been
    // noticed. The loop goes on until one fails, with 500 rounds of 2 ms, about a second, as the
    // limit.
    for (int i = 0; i < 500 && last >= 0; ++i) {
        last = pair.local->send(block.data(), static_cast<int>(block.size()), 0);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(last, -1);
    EXPECT_EQ(pair.local->send('x'), -1);
    std::signal(SIGPIPE, previous);
}

// A peer that takes nothing more: with the stall bound, the send that cannot go on fails once
// the bound has passed, where without it the sender would wait for ever. The other end is not
// closed, so nothing but the bound can end it.
TEST_F(TcpPair, ASendThatMakesNoProgressFailsAtTheStallBound) {
    // A zero time means no timeout. It undoes the limit set by connectLoopback(), which would
    // otherwise end the send and hide whether the stall bound works.
    const timeval noLimit{0, 0};
    ASSERT_EQ(::setsockopt(pair.local->getFd(), SOL_SOCKET, SO_SNDTIMEO, &noLimit, sizeof noLimit),
              0);
    ASSERT_TRUE(pair.local->setStallBound(1500));
    int userTimeout = 0;
    socklen_t length = sizeof userTimeout;
    ASSERT_EQ(
        ::getsockopt(pair.local->getFd(), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &length), 0);
    // The bound is handed to the kernel as TCP_USER_TIMEOUT, in milliseconds.
    EXPECT_EQ(userTimeout, 1500);
    auto sending = std::async(std::launch::async, [&] {
        const std::string block = pattern(1 << 20);
        int last = int(block.size());
        // Up to 4096 blocks of 1 MiB make 4 GiB, far beyond what the socket buffers of both ends
        // hold, so a send has to stall. The loop stops at the first short count or failure.
        for (int i = 0; i < 4096 && last == int(block.size()); ++i)
            last = pair.local->send(block.data(), static_cast<int>(block.size()), 0);
        return last;
    });
    // The bound is 1.5 s, so 20 s leaves ample room. Without the shutdown, get() below would wait
    // for the stuck send for ever.
    if (sending.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the send was still waiting after 20 s";
        ::shutdown(pair.local->getFd(), SHUT_RDWR); // lets it end
    }
    // The stalled send may report -1 or the part it had passed on before the bound; both are below
    // a full block.
    EXPECT_LT(sending.get(), 1 << 20);
}

TEST_F(TcpPair, RemoteAddressIsDottedIPv4) {
    EXPECT_EQ(pair.remote->getRemoteIP(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(pair.local->getRemoteIP(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(TCPClient().getRemoteIP(), QString());
}

TEST_F(TcpPair, CloseKeepsTheDescriptorReservedUntilDestruction) {
    // Kept aside because the number is probed with F_GETFD below, which fails only when the
    // descriptor is not open.
    const int fd = pair.local->getFd();
    pair.local->close();
    EXPECT_FALSE(pair.local->isConnected());
    EXPECT_EQ(pair.local->send("x", 1, 0), -1);
    char byte;
    EXPECT_EQ(pair.local->recv(&byte, 1, 0), -1);
    // Still ours: a new socket cannot be given this number while the object lives.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    pair.local.reset();
    // Nothing opens a descriptor between the destruction and this probe, so the number is still
    // unused.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(TCPClient, DestructorReleasesAnOpenDescriptor) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    { TCPClient owner(fd); }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// After release() the object forgets the descriptor and its destructor leaves it open; closing it
// is then the caller's duty.
TEST(TCPClient, ReleaseHandsTheDescriptorOver) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    {
        TCPClient owner(fd);
        EXPECT_EQ(owner.release(), fd);
        EXPECT_EQ(owner.getFd(), -1);
        EXPECT_FALSE(owner.isConnected());
    }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
}

// handOver() returns a different descriptor for the same connection and leaves the old object
// disconnected. Duplicates share one connection, so a shutdown through the old object would cut
// off the new one too.
TEST_F(TcpPair, HandOverLeavesTheSocketToTheNewDescriptor) {
    const int copy = pair.remote->handOver();
    ASSERT_GE(copy, 0);
    EXPECT_NE(copy, pair.remote->getFd());
    EXPECT_FALSE(pair.remote->isConnected());
    pair.remote->close(); // must not shut the socket down
    pair.remote.reset();
    ASSERT_EQ(::send(copy, "ab", 2, MSG_NOSIGNAL), 2);
    char got[2];
    EXPECT_EQ(pair.local->recvo(got, 2, 0), 2);
    ::close(copy);
    // A receive of 0 means the peer has ended the connection, which happens only when its last
    // descriptor is closed. It therefore also shows that the old object kept none open.
    EXPECT_EQ(pair.local->recv(got, 1, 0), 0);
}

TEST_F(TcpPair, HandOverAfterCloseGivesNothing) {
    pair.remote->close();
    EXPECT_EQ(pair.remote->handOver(), -1);
}

TEST(TCPClient, RemoteAddressOfAnIPv4MappedPeerIsDotted) {
    if (!machineHasIPv6())
        GTEST_SKIP() << "no IPv6 on this machine";
    RawListener dualStack(AF_INET6, false);
    ASSERT_GE(dualStack.fd, 0);
    TCPClient client(QStringLiteral("127.0.0.1"), dualStack.port());
    ASSERT_TRUE(client.connect());
    TCPClient accepted(::accept4(dualStack.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.getFd(), 0);
    EXPECT_EQ(accepted.getRemoteIP(), QStringLiteral("127.0.0.1"));
}

struct AddressCase {
    const char* ip;
    int port; // -2: the port of a listening server
    bool valid;
};

// Runs each address through TCP connect and three UDP sends, which must agree on what is valid.
// Port 70000 must be refused rather than cut to 16 bits, where it would become 4464, and -1 would
// become 65535.
TEST(Addresses, OnlyDottedIPv4AndARealPortAreAccepted) {
    TCPServer server(0);
    ASSERT_EQ(server.bind(), 1);
    UDPServer receiver(0);
    ASSERT_GE(receiver.getFd(), 0);
    const AddressCase cases[] = {
        {"127.0.0.1", -2, true},   {"", -2, false},
        {"localhost", -2, false},  {"127.0.1", -2, false},
        {"256.0.0.1", -2, false},  {"::1", -2, false},
        {"127.0.0.1 ", -2, false}, {"127.0.0.1", 70000, false},
        {"127.0.0.1", -1, false},
    };
    UDPServer sender(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + ":" + std::to_string(c.port));
        const QString ip = QString::fromLatin1(c.ip);
        // The marker -2 stands for a different port in each protocol: the TCP server's here, the
        // UDP receiver's below.
        TCPClient client(ip, c.port == -2 ? server.getPort() : c.port);
        EXPECT_EQ(client.connect(), c.valid);
        EXPECT_EQ(client.isConnected(), c.valid);
        if (c.valid) {
            // Takes the connection off the server's queue; the accepted end is destroyed at once.
            EXPECT_TRUE(server.accept());
        }
        const int udpPort = c.port == -2 ? receiver.getPort() : c.port;
        EXPECT_EQ(sender.sendto(ip, udpPort, "a", 1, 0), c.valid ? 1 : -1);
        UDPClient withDestination(ip, udpPort);
        EXPECT_EQ(withDestination.send("b", 1, 0), c.valid ? 1 : -1);
        EXPECT_EQ(withDestination.sendto(ip, udpPort, "c", 1, 0), c.valid ? 1 : -1);
    }
}

// What the program sends over a connection it opens goes out at once, small values included,
// rather than waiting for the peer to acknowledge the one before.
TEST_F(TcpPair, ConnectionsMadeHereSendSmallWritesAtOnce) {
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(::getsockopt(pair.local->getFd(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    // The option counts as on for any value but 0.
    EXPECT_NE(on, 0);
}

TEST(TCPClient, ConnectToAClosedPortFails) {
    // Listening first finds a port that is free; once released, nobody listens there and the
    // connect is refused.
    RawListener holder(AF_INET, false);
    ASSERT_GE(holder.fd, 0);
    const int port = holder.port();
    holder.release();
    TCPClient client(QStringLiteral("127.0.0.1"), port);
    EXPECT_FALSE(client.connect());
    EXPECT_FALSE(client.isConnected());
    // A failed connect() must not leave a descriptor behind in the object.
    EXPECT_EQ(client.getFd(), -1);
}

TEST(TCPServer, BindFailsOnAPortAnotherListenerHolds) {
    struct Holder {
        const char* name;
        int family;
    };
    for (const Holder& h : {Holder{"IPv4", AF_INET}, Holder{"IPv6", AF_INET6}}) {
        SCOPED_TRACE(h.name);
        if (h.family == AF_INET6 && !machineHasIPv6())
            continue;
        // A port free in both families, since the server takes both: another program of the
        // machine may hold the other family's port of a port this family found free.
        int port = 0;
        {
            // Lives only in this scope, so the port is given back before the holder takes it.
            TCPServer free(0);
            ASSERT_EQ(free.bind(), 1);
            port = free.getPort();
        }
        // The IPv6 holder is limited to IPv6, so it occupies that family's port alone and the
        // refusal cannot come from the IPv4 side.
        RawListener holder(h.family, true, port);
        ASSERT_GE(holder.fd, 0);
        EXPECT_EQ(TCPServer(port).bind(), -1);
        holder.release();
        // The refusal was the holder's doing.
        TCPServer again(port);
        EXPECT_EQ(again.bind(), 1);
        EXPECT_EQ(again.getPort(), port);
    }
}

TEST(TCPServer, RebindsWhileAnOldConnectionLingers) {
    int port = 0;
    {
        TCPServer first(0);
        ASSERT_EQ(first.bind(), 1);
        port = first.getPort();
        TCPClient client(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(client.connect());
        auto accepted = first.accept();
        ASSERT_TRUE(accepted);
        // The server side closes first, so the port's side of the connection waits in
        // TIME_WAIT.
        accepted.reset();
        limitBlocking(client.getFd());
        // Reading the end proves that the server's close arrived while the client was still open,
        // which settles which side closes first and so keeps TIME_WAIT.
        EXPECT_EQ(client.read(), -1);
    }
    TCPServer second(port);
    // Without address reuse on the listener, the lingering connection would make this bind fail.
    EXPECT_EQ(second.bind(), 1);
}

TEST(TCPServer, ServesIPv6BesideIPv4OnTheSamePort) {
    if (!machineHasIPv6())
        GTEST_SKIP() << "no IPv6 on this machine";
    TCPServer server(0);
    ASSERT_EQ(server.bind(), 1);
    ASSERT_TRUE(server.servesIPv6());

    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(v6, 0);
    // Owns the raw descriptor from here on, so an assertion that returns early still closes it.
    // The connection is made by hand because connect() of the class takes only dotted IPv4.
    TCPClient v6Client(v6);
    const sockaddr_in6 to = ipv6Loopback(server.getPort());
    ASSERT_EQ(::connect(v6, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    TCPClient v4Client(QStringLiteral("127.0.0.1"), server.getPort());
    ASSERT_TRUE(v4Client.connect());

    std::vector<QString> seen;
    for (int i = 0; i < 2; ++i) {
        auto accepted = server.accept();
        ASSERT_TRUE(accepted);
        limitBlocking(accepted->getFd());
        seen.push_back(accepted->getRemoteIP());
        EXPECT_EQ(accepted->send('k'), 1);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("127.0.0.1"), QStringLiteral("::1")}));
    for (TCPClient* c : {&v6Client, &v4Client}) {
        limitBlocking(c->getFd());
        EXPECT_EQ(c->read(), 'k');
    }
}

TEST(TCPServer, AcceptFailsAtOnceWhenNotListening) {
    // Shared ownership lets the closure below keep the server alive even if acceptFd() never
    // returns and its thread is left behind.
    auto unbound = std::make_shared<TCPServer>(0);
    auto closedEarly = std::make_shared<TCPServer>(0);
    ASSERT_EQ(closedEarly->bind(), 1);
    closedEarly->close();
    // Closing is final: a closed server cannot be bound again.
    EXPECT_EQ(closedEarly->bind(), -1);
    for (const auto& server : {unbound, closedEarly}) {
        BackgroundCall call([server] { return server->acceptFd(); });
        EXPECT_EQ(call.resultWithin(kWakeLimit), std::optional<int>(-1));
        EXPECT_FALSE(server->accept());
    }
}

// A call blocked on another thread, and the close() that must end it.
struct WakeCase {
    const char* name;
    // Holds its sockets through shared pointers, so it stays usable on a thread that outlives the
    // test.
    std::function<int()> blockingCall;
    std::function<void()> close;
};

WakeCase acceptCase(const std::shared_ptr<TCPServer>& server) {
    return {"TCPServer::acceptFd", [server] { return server->acceptFd(); },
            [server] { server->close(); }};
}

WakeCase tcpRecvCase(const std::shared_ptr<TCPServer>& server) {
    auto client = std::make_shared<TCPClient>(QStringLiteral("127.0.0.1"), server->getPort());
    if (!client->connect())
        return {"TCPClient::recv (no connection)", [] { return 0; }, [] {}};
    // Captured by the blocking call although it is not used there: if the accepted end were
    // destroyed, recv() would return because the peer closed, not because of the close() under
    // test.
    std::shared_ptr<TCPClient> accepted = server->accept();
    return {"TCPClient::recv",
            [client, accepted] {
                char buf[16];
                return client->recv(buf, sizeof buf, 0);
            },
            [client] { client->close(); }};
}

WakeCase udpRecvCase() {
    auto server = std::make_shared<UDPServer>(0);
    return {"UDPServer::recv",
            [server] {
                char buf[16];
                sockaddr_in from{};
                return server->recv(&from, buf, sizeof buf, 0);
            },
            [server] { server->close(); }};
}

TEST(Closing, WakesAThreadBlockedOnTheSocket) {
    auto listener = std::make_shared<TCPServer>(0);
    ASSERT_EQ(listener->bind(), 1);
    // A listener of its own for the receive case, so closing the one used for accepting does not
    // touch it.
    auto peerListener = std::make_shared<TCPServer>(0);
    ASSERT_EQ(peerListener->bind(), 1);
    const WakeCase cases[] = {acceptCase(listener), tcpRecvCase(peerListener), udpRecvCase()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundCall call(c.blockingCall);
        // Gives the thread time to enter the blocking call and shows that it does block; a call
        // that failed at once would otherwise look like one that was woken.
        ASSERT_TRUE(call.stillRunningAfter(200ms)) << "returned without being closed";
        c.close();
        // A closed object reports -1 in all three cases, and for TCP this differs from the 0 that
        // a peer's ordinary close gives.
        EXPECT_EQ(call.resultWithin(kWakeLimit), std::optional<int>(-1));
    }
    // The closed listener takes no more connections.
    EXPECT_FALSE(TCPClient(QStringLiteral("127.0.0.1"), listener->getPort()).connect());
}

class Udp : public ::testing::Test {
protected:
    void SetUp() override {
        // The server binds in its constructor, and a descriptor of -1 is how it reports that this
        // failed.
        ASSERT_GE(server.getFd(), 0);
        ASSERT_GT(server.getPort(), 0);
        limitBlocking(server.getFd());
    }
    UDPServer server{0};
};

TEST_F(Udp, OversizedDatagramIsReportedAndTheNextOneReadsWhole) {
    UDPClient client(QStringLiteral("127.0.0.1"), server.getPort());
    const std::string big = pattern(100);
    const std::string small = "next one";
    ASSERT_EQ(client.send(big.data(), 100, 0), 100);
    ASSERT_EQ(client.send(small.data(), static_cast<int>(small.size()), 0),
              static_cast<int>(small.size()));

    std::string buf(50, '\0');
    bool truncated = false;
    // The buffer takes the first 50 of 100 bytes and the kernel drops the rest of that datagram,
    // so the next receive starts with the next message and not with byte 50.
    EXPECT_EQ(server.recv(buf.data(), 50, 0, &truncated), 50);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(buf, big.substr(0, 50));

    // Set beforehand to show that recv() clears the flag itself instead of only ever raising it.
    truncated = true;
    EXPECT_EQ(server.recv(buf.data(), 50, 0, &truncated), static_cast<int>(small.size()));
    EXPECT_FALSE(truncated);
    EXPECT_EQ(buf.substr(0, small.size()), small);
}

TEST_F(Udp, BoundClientSendsFromItsAddressAndHearsTheReply) {
    for (const char* local : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(local);
        // A single argument is the local address to bind; with a port as well, the constructor
        // takes a destination.
        UDPClient client(QString::fromLatin1(local));
        ASSERT_TRUE(client.isBound());
        limitBlocking(client.getFd());
        ASSERT_EQ(client.sendto(QStringLiteral("127.0.0.1"), server.getPort(), "ping", 4, 0), 4);

        sockaddr_in from{};
        char buf[8] = {};
        ASSERT_EQ(server.recv(&from, buf, sizeof buf, 0), 4);
        EXPECT_EQ(std::string(buf, 4), "ping");
        EXPECT_EQ(addressText(from), QString::fromLatin1(local));

        // Replies to the address that recv() filled in, which carries the client's ephemeral port.
        ASSERT_EQ(server.sendto(&from, "pong", 4, 0), 4);
        sockaddr_in replyFrom{};
        ASSERT_EQ(client.recv(&replyFrom, buf, sizeof buf, 0), 4);
        EXPECT_EQ(std::string(buf, 4), "pong");
        EXPECT_EQ(ntohs(replyFrom.sin_port), server.getPort());
    }
}

// The loopback network's broadcast address keeps the datagrams on this machine; sending to
// it takes SO_BROADCAST like any other broadcast.
TEST_F(Udp, BroadcastIsEnabledWhereItShouldBe) {
    const QString broadcast = QStringLiteral("127.255.255.255");
    const int port = server.getPort();
    // 203.0.113.254 is reserved for documentation and belongs to no interface here.
    UDPClient foreign(QStringLiteral("203.0.113.254"));
    EXPECT_FALSE(foreign.isBound());
    EXPECT_FALSE(UDPClient(QStringLiteral("not an address")).isBound());
    // A client that could not bind refuses to send rather than sending from some other address.
    EXPECT_EQ(foreign.sendto(broadcast, port, "no", 2, 0), -1);

    UDPClient bound(QStringLiteral("127.0.0.1"));
    UDPClient withDestination(broadcast, port);
    UDPServer other(0);
    // One entry for each way of making a sending socket, as each has to enable broadcast for
    // itself.
    const std::vector<std::pair<const char*, std::function<int()>>> senders = {
        {"bound client", [&] { return bound.sendto(broadcast, port, "b1", 2, 0); }},
        {"client with a destination", [&] { return withDestination.send("b2", 2, 0); }},
        {"server", [&] { return other.sendto(broadcast, port, "b3", 2, 0); }},
    };
    for (const auto& [name, send] : senders) {
        SCOPED_TRACE(name);
        EXPECT_EQ(send(), 2);
        char buf[4] = {};
        // Read before the next sender runs, so each datagram is matched to its own entry.
        EXPECT_EQ(server.recv(buf, sizeof buf, 0), 2);
    }
}

TEST(UDPServer, AServerThatCouldNotBindFailsEveryCall) {
    // A socket without address reuse keeps the port from being shared.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // The zeroed address and port mean any interface and a port of the kernel's choice, read back
    // by getsockname().
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t length = sizeof any;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length), 0);

    // Built while the holder still has the port. The holder is closed straight after, so the
    // failures below come from the object's own state and not from a port still in use.
    UDPServer server(ntohs(any.sin_port));
    ::close(holder);
    ASSERT_EQ(server.getFd(), -1);
    char buf[4];
    EXPECT_EQ(server.recv(buf, sizeof buf, 0), -1);
    EXPECT_EQ(server.recvo(buf, sizeof buf, 0), -1);
    EXPECT_EQ(server.sendto(QStringLiteral("127.0.0.1"), 9, "x", 1, 0), -1);
}

} // namespace

namespace {
// A second socket on the port, from this program or any other, would read the unicast texts
// meant for the first: even one that asks for address reuse must fail to bind.
TEST(UDPServer, NoOtherSocketCanShareItsPort) {
    UDPServer first(0);
    ASSERT_GE(first.getFd(), 0);
    UDPServer second(first.getPort());
    EXPECT_EQ(second.getFd(), -1);

    const int reusing = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(reusing, 0);
    const int on = 1;
    // On Linux two UDP sockets share a port this way only if both ask for it, so the bind below
    // succeeds if the server asks for address reuse too.
    ASSERT_EQ(::setsockopt(reusing, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(first.getPort()));
    EXPECT_NE(::bind(reusing, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ::close(reusing);
}
} // namespace

namespace {
// A peer that sends one byte every `gap` until `count` are out or the connection ends.
std::thread trickle(TCPClient& to, int count, std::chrono::milliseconds gap) {
    return std::thread([&to, count, gap] {
        for (int i = 0; i < count && to.send('t') == 1; ++i)
            std::this_thread::sleep_for(gap);
    });
}
} // namespace

// The receive timeout bounds each wait alone: a byte every 100 ms would keep a receive of 40
// going for four seconds. The deadline ends it at its time.
TEST_F(TcpPair, ADeadlineEndsATrickledReceiveAtItsTime) {
    // Four bytes 100 ms apart arrive well within 2 s. Forty would need about 4 s, so a deadline of
    // 600 ms has to cut that receive off.
    const struct {
        const char* name;
        int bytes;
        std::chrono::milliseconds deadline;
        int expected;
    } cases[] = {
        {"whole before the deadline", 4, 2000ms, 4},
        {"trickled past it", 40, 600ms, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection pair;
        ASSERT_NO_FATAL_FAILURE(connectLoopback(pair));
        // The deadline is counted from this same instant, so the time measured below can be
        // compared with it directly.
        const auto start = std::chrono::steady_clock::now();
        pair.local->setReceiveDeadline(start + c.deadline);
        std::thread peer = trickle(*pair.remote, c.bytes, 100ms);
        std::vector<char> buf(std::size_t(c.bytes));
        EXPECT_EQ(pair.local->recvo(buf.data(), c.bytes, 0), c.expected);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(pair.local->deadlinePassed(), c.expected < 0);
        if (c.expected < 0) {
            EXPECT_GE(took, c.deadline);
            // The limit of 2.6 s still lies below the 4 s the whole trickle takes, so a receive
            // that ignored the deadline would be caught.
            EXPECT_LT(took, c.deadline + 2s) << "the deadline did not end the receive";
        }
        // Closing first stops the trickle at its next send, so the join does not wait for the
        // bytes still to come.
        pair.remote->close();
        peer.join();
    }
}

TEST_F(TcpPair, AClearedDeadlineNoLongerBounds) {
    Connection pair;
    ASSERT_NO_FATAL_FAILURE(connectLoopback(pair));
    pair.local->setReceiveDeadline(std::chrono::steady_clock::now() + 200ms);
    pair.local->clearReceiveDeadline();
    // The fifth byte leaves after about 400 ms, past the 200 ms deadline, so the receive completes
    // only if clearing took effect.
    std::thread peer = trickle(*pair.remote, 5, 100ms);
    char buf[5];
    EXPECT_EQ(pair.local->recvo(buf, 5, 0), 5);
    EXPECT_FALSE(pair.local->deadlinePassed());
    peer.join();
}

// A receive that must not wait does not wait for the deadline either.
TEST_F(TcpPair, ANonBlockingReceiveBeforeTheDeadlineReturnsAtOnce) {
    Connection pair;
    ASSERT_NO_FATAL_FAILURE(connectLoopback(pair));
    pair.local->setReceiveDeadline(std::chrono::steady_clock::now() + 3s);
    const auto start = std::chrono::steady_clock::now();
    char byte;
    EXPECT_EQ(pair.local->recv(&byte, 1, MSG_DONTWAIT), -1);
    // One second lies between an immediate return and the 3 s deadline, so it tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The -1 came from having no data, and callers can tell that from a deadline by this flag.
    EXPECT_FALSE(pair.local->deadlinePassed());
}

// A declared length reserves nothing ahead of its bytes: the buffer is at most one step ahead
// of what came.
TEST_F(TcpPair, AGrowingReceiveHoldsOnlyWhatArrived) {
    // The first case declares 2 MiB but gets 10 bytes and a close, so the result is 0. The second
    // goes 5 bytes past three whole steps, so the last step is a partial one.
    const struct {
        const char* name;
        int declared;
        int sent;
        int expected;
    } cases[] = {
        {"short, then the peer closes", 2 << 20, 10, 0},
        {"several steps, whole", 3 * kGrowStep + 5, 3 * kGrowStep + 5, 3 * kGrowStep + 5},
        {"nothing asked", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection pair;
        ASSERT_NO_FATAL_FAILURE(connectLoopback(pair));
        std::thread peer([&] {
            std::string bytes(std::size_t(c.sent), 'g');
            pair.remote->send(bytes.data(), int(bytes.size()), 0);
            pair.remote->close();
        });
        // Twelve bytes already in the buffer, which recvGrowing() must keep and append after.
        std::vector<signed char> buf(12, 'h');
        EXPECT_EQ(recvGrowing(*pair.local, buf, 12, c.declared), c.expected);
        peer.join();
        // The buffer may exceed the 12 bytes plus what was sent by one step at most, and never
        // goes beyond the declared length.
        EXPECT_LE(buf.size(), std::size_t(12 + std::min(c.declared, c.sent + kGrowStep)));
        EXPECT_EQ(buf.front(), 'h');
        if (c.expected > 0) {
            // Checked before the count below, which would otherwise say nothing about extra bytes
            // at the end of the buffer.
            ASSERT_EQ(buf.size(), std::size_t(12 + c.expected));
            EXPECT_EQ(std::count(buf.begin() + 12, buf.end(), 'g'), c.expected);
        }
    }
}
