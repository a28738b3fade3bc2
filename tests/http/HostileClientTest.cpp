// Clients that try to make the driver hold memory or threads: endless header lines, endless
// fields, trickling bytes, many connections that never finish their request, and clients that
// leave in the middle of a download. Through all of it the driver answers others.
#include "HttpClients.h"

#include <QElapsedTimer>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Header fields, Host the first of them.
QByteArray fields(int count, int valueBytes) {
    QByteArray out = "Host: 127.0.0.1\r\n";
    const QByteArray value(valueBytes, 'v');
    for (int i = 1; i < count; ++i)
        out += "X-Field-" + QByteArray::number(i) + ": " + value + "\r\n";
    return out;
}

// Host, and then `count` field lines of `bytes` each.
QByteArray lines(int count, int bytes) {
    QByteArray out = "Host: 127.0.0.1\r\n";
    for (int i = 0; i < count; ++i)
        out += "X-Line-" + QByteArray::number(i) + ": " + QByteArray(bytes - 10, 'l') + "\r\n";
    return out;
}

struct BoundCase {
    const char* name;
    QByteArray fields; // between the request line and the blank line
    bool answered;     // within the bounds: the request is served
};

// Each case goes out in two parts: the first 2 KiB, which is within every bound, then the
// rest. In between another client is served, so the half-read header holds no one up.
TEST_F(DriverTest, CutsHeadersBeyondTheirBoundsAndServesOthers) {
    const BoundCase cases[] = {
        {"100 fields", fields(100, 20), true},
        {"101 fields", fields(101, 20), false},
        {"100 000 fields", fields(100000, 40), false},
        {"a line of 60 KiB", lines(1, 60 * 1024), true},
        {"a line of 70 KiB", lines(1, 70 * 1024), false},
        {"a line of 10 MB", lines(1, 10 * 1000 * 1000), false},
        {"4 lines of 60 KiB", lines(4, 60 * 1024), true},
        {"5 lines of 60 KiB", lines(5, 60 * 1024), false},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray request = "GET /tiny HTTP/1.1\r\n" + c.fields + "\r\n";
        const MemoryWatch memory(driver.pid());
        const auto client = connectRaw(driver.port());
        ASSERT_TRUE(client);
        constexpr qsizetype firstPart = 2048;
        ASSERT_TRUE(sendAll(*client, request.left(firstPart)));
        expectServing("while a header is half sent");
        // The server stops reading once it cuts the header: then the sends fail.
        std::thread rest([&] { sendAll(*client, request.mid(firstPart)); });
        const Ending end = waitForEnd(*client, 20000);
        client->close(); // a sender still blocked gives up
        rest.join();
        const long long growth = memory.growthKiB();
        ASSERT_TRUE(end.closed) << "still open after " << end.afterMs << " ms";
        if (c.answered) {
            EXPECT_TRUE(end.received.startsWith("HTTP/1.1 200 OK\r\n"))
                << end.received.left(200).data();
            EXPECT_TRUE(end.received.endsWith("\r\n\r\nok"));
        } else {
            EXPECT_TRUE(end.received.isEmpty())
                << "a header beyond the bounds was answered: " << end.received.left(100).data();
            // Cut by the bound, not by the time limit of 30 s.
            EXPECT_LT(end.afterMs, 10000);
        }
        // Within the bounds a header costs the driver under 1 MiB (some 2.5 MiB under
        // AddressSanitizer, which holds freed blocks back). Without them it keeps the 10 MB
        // line at a cost of about 57 MiB and the 100 000 fields at about 26 MiB: 8 MiB tells
        // the two apart with room on both sides, where 64 MiB would let the line through.
        EXPECT_LT(growth, 8 * 1024) << "KiB";
        std::printf("[ figures  ] %s: driver grew by %lld KiB, connection ended after %lld ms\n",
                    c.name, growth, end.afterMs);
    }
    expectServing("after the cut connections");
}

// The moment each of a set of connections ended, seen from the client side.
struct Watched {
    std::unique_ptr<TCPClient> client;
    std::chrono::steady_clock::time_point since;
    long long endedAfterMs = -1;
    bool answered = false; // bytes came back

    void noteEnd() {
        endedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - since)
                           .count();
    }
    // After poll() said the connection is readable: bytes, or its end.
    void takeReadable() {
        char piece[4096];
        if (client->recv(piece, sizeof piece, MSG_DONTWAIT) > 0)
            answered = true;
        else
            noteEnd();
    }
};

// Waits until the server has ended every connection or `until` passes.
void watchEnds(std::vector<Watched>& all, std::chrono::steady_clock::time_point until) {
    for (;;) {
        std::vector<pollfd> open;
        std::vector<Watched*> owners;
        for (Watched& w : all) {
            if (w.endedAfterMs < 0) {
                open.push_back({w.client->getFd(), POLLIN, 0});
                owners.push_back(&w);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (open.empty() || left.count() <= 0)
            return;
        if (::poll(open.data(), open.size(), int(std::min<long long>(left.count(), 1000))) <= 0)
            continue;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (open[i].revents != 0)
                owners[i]->takeReadable();
        }
    }
}

// A client that sends its opening at once (the driver reads eight bytes to tell HTTP from the
// peer protocol before the header clock starts) and then one byte of its header a second.
Watched slowClient(int port, std::chrono::steady_clock::time_point until) {
    Watched w{connectRaw(port), std::chrono::steady_clock::now()};
    if (!w.client || !sendAll(*w.client, "GET /tin"))
        return w;
    w.since = std::chrono::steady_clock::now();
    const QByteArray trickle = "y HTTP/1.1\r\nX-Slow: " + QByteArray(60, 's');
    for (qsizetype i = 0; std::chrono::steady_clock::now() < until; ++i) {
        if (w.client->send(trickle.constData() + i % trickle.size(), 1, 0) != 1) {
            w.noteEnd();
            break;
        }
        if (!w.client->waitReadable(1000))
            continue;
        w.takeReadable();
        if (w.endedAfterMs >= 0 || w.answered)
            break;
    }
    return w;
}

// The slow cases share their half minute: 200 connections that send part of a request and
// wait, and one client that sends a byte a second. Both are dropped at the header limit of
// 30 s, not before; meanwhile others are served and the held connections cost little.
TEST_F(DriverTest, DropsSlowAndStalledHeadersAtTheTimeLimit) {
    const auto until = std::chrono::steady_clock::now() + 45s;
    const MemoryWatch memory(driver.pid());
    std::vector<Watched> held;
    for (int i = 0; i < 200; ++i) {
        Watched w{connectRaw(driver.port()), std::chrono::steady_clock::now()};
        ASSERT_TRUE(w.client) << "connection " << i;
        ASSERT_TRUE(sendAll(*w.client, "GET /tiny HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        held.push_back(std::move(w));
    }
    Watched slow;
    std::thread trickling([&] { slow = slowClient(driver.port(), until); });
    std::this_thread::sleep_for(2s); // every connection has its thread by now
    expectServing("while 200 connections hold");
    const long long heldGrowth = memory.growthKiB();
    std::this_thread::sleep_for(10s);
    expectServing("later while 200 connections hold");
    watchEnds(held, until);
    trickling.join();
    expectServing("after the held connections were dropped");

    int open = 0;
    long long first = std::numeric_limits<long long>::max(), last = 0;
    for (const Watched& w : held) {
        EXPECT_FALSE(w.answered);
        if (w.endedAfterMs < 0) {
            ++open;
            continue;
        }
        first = std::min(first, w.endedAfterMs);
        last = std::max(last, w.endedAfterMs);
    }
    EXPECT_EQ(open, 0) << "connections the server never dropped";
    EXPECT_GE(first, 29000);
    EXPECT_LE(last, 40000);
    EXPECT_FALSE(slow.answered);
    EXPECT_GE(slow.endedAfterMs, 29000);
    EXPECT_LE(slow.endedAfterMs, 40000);
    // The 200 waiting connections cost the driver about 4.5 MiB (33 MiB under
    // AddressSanitizer): their threads and buffers of 16 KiB. Connections that each cost
    // 320 KiB or more (a record buffer of the peer protocol, a body buffer made in advance)
    // would pass the bound.
    EXPECT_LT(heldGrowth, 64 * 1024) << "KiB";
    std::printf("[ figures  ] 200 held connections: driver grew by %lld KiB (baseline %lld KiB); "
                "dropped after %lld..%lld ms; the slow client after %lld ms\n",
                heldGrowth, memory.baselineKiB(), first, last, slow.endedAfterMs);
}

struct LeavingCase {
    const char* name;
    const char* range;   // nullptr: the whole file
    bool halfClose;      // the request is followed by the end of the client's sending side
    qsizetype readFirst; // bytes the client reads before it goes
    bool resetAtOnce;    // SO_LINGER 0: the close sends a reset instead of the end of stream
};

// A peer that leaves while the kernel sends a file raises SIGPIPE unless the sender holds it
// back; the driver, like the program, does not ignore it, so a missed one ends the process.
// A half-closed connection is the case that turns the broken connection into EPIPE.
TEST_F(DriverTest, SurvivesClientsLeavingInTheMiddleOfADownload) {
    ASSERT_TRUE(writeSparseRandom(served("long.bin"), 1LL << 30, 71));
    const LeavingCase cases[] = {
        {"closed with unread bytes", nullptr, false, 1 << 20, false},
        {"half-closed, then closed with unread bytes", nullptr, true, 1 << 20, false},
        {"half-closed, closed before reading", nullptr, true, 0, false},
        {"reset", nullptr, false, 1 << 20, true},
        {"a range, half-closed, then closed", "bytes=1000-", true, 64 * 1024, false},
    };
    for (const LeavingCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; ++round) {
            auto client = connectRaw(driver.port());
            ASSERT_TRUE(client);
            QByteArray request = "GET /file/long.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            if (c.range)
                request += QByteArray("Range: ") + c.range + "\r\n";
            ASSERT_TRUE(sendAll(*client, request + "\r\n"));
            if (c.halfClose)
                ::shutdown(client->getFd(), SHUT_WR);
            QByteArray got;
            char piece[64 * 1024];
            while (got.size() < c.readFirst) {
                const int n = client->recv(piece, sizeof piece, 0);
                ASSERT_GT(n, 0) << "the download ended early";
                got.append(piece, n);
            }
            if (c.readFirst > 0) {
                EXPECT_TRUE(got.startsWith(c.range ? "HTTP/1.1 206" : "HTTP/1.1 200"));
            }
            if (c.resetAtOnce) {
                const linger now{1, 0};
                ::setsockopt(client->getFd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
            }
            client.reset(); // closes the descriptor with the rest of the file unread
            ASSERT_FALSE(driver.endsWithin(500)) << driver.diagnostics().toStdString();
        }
        expectServing(c.name);
    }
}

} // namespace
