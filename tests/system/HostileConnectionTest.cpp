// Strangers that open connections to a real copy and trickle their first record in, a byte
// every few seconds, from one address and from many: what they cost the copy (its threads,
// sockets and memory from /proc) and how long it holds them.
#include "Copies.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kScan = 1001, kOnline = 1002;
constexpr quint16 kTcpPort = 5856;
// What the copy holds at most: 256 connections in all, 32 of one address.
constexpr int kMaxConnections = 256, kMaxPerAddress = 32;
// The copy's bound for a first record is 30 s from accept; this catches one held for ever.
constexpr int kClosedWithinMs = 60000;
// A connection the caps refuse is closed at once; this leaves room for a slow machine.
constexpr int kRefusedWithinMs = 3000;
// The threads a copy runs besides those of its connections (loops, Qt, the window's).
constexpr int kThreadSlack = 40;

qint64 statusValue(qint64 pid, const QByteArray& field) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int openDescriptors(qint64 pid) {
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    return int(fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// The eight bytes that made the copy reserve a whole record's buffer (the preamble and 1101);
// the rest of the header (a record of 1 MiB) and its data follow one byte at a time.
QByteArray trickledOpening() {
    QByteArray r = "kzjw";
    TestPeer::putInt(r, 1101);
    return r;
}
char trickledByte(int index) {
    QByteArray header;
    TestPeer::putInt(header, 1);
    TestPeer::putInt(header, 1 << 20);
    return index < header.size() ? header[index] : 'x';
}

// Connections from some addresses of one Lab host, each fed a byte now and then; it notes when
// the copy closed each of them.
class Trickle {
public:
    struct Connection {
        int fd = -1;
        qint64 closedAtMs = -1; // since the start; -1 while open
        int sent = 0;           // bytes trickled so far
    };

    Trickle(const Netns::Host& from, const QStringList& addresses, int perAddress,
            const QString& to) {
        clock.start();
        for (const QString& address : addresses)
            for (int i = 0; i < perAddress; ++i)
                connections.push_back({open(from.ns, address, to)});
        for (Connection& c : connections)
            if (c.fd >= 0)
                ::send(c.fd, opening.constData(), size_t(opening.size()), MSG_NOSIGNAL);
    }
    ~Trickle() {
        for (const Connection& c : connections)
            if (c.fd >= 0)
                ::close(c.fd);
    }
    Trickle(const Trickle&) = delete;
    Trickle& operator=(const Trickle&) = delete;

    int made() const {
        return int(std::count_if(connections.begin(), connections.end(),
                                 [](const Connection& c) { return c.fd >= 0; }));
    }
    int open() const {
        return int(std::count_if(connections.begin(), connections.end(), [](const Connection& c) {
            return c.fd >= 0 && c.closedAtMs < 0;
        }));
    }
    int closedWithin(qint64 ms) const {
        return int(std::count_if(connections.begin(), connections.end(), [&](const Connection& c) {
            return c.closedAtMs >= 0 && c.closedAtMs <= ms;
        }));
    }
    qint64 lastClosedAtMs() const {
        qint64 last = -1;
        for (const Connection& c : connections)
            last = std::max(last, c.closedAtMs);
        return last;
    }
    qint64 elapsed() const { return clock.elapsed(); }

    // Watches for `ms`, sending one more byte on every open connection each `gapMs`; `probe`
    // runs now and then with the time since the start.
    void run(int ms, int gapMs, const std::function<void()>& probe = {}) {
        QElapsedTimer span;
        span.start();
        qint64 nextByte = gapMs;
        while (span.elapsed() < ms && open() > 0) {
            noteClosed(100);
            if (span.elapsed() >= nextByte) {
                nextByte += gapMs;
                for (Connection& c : connections) {
                    const char byte = trickledByte(c.sent++);
                    if (c.fd >= 0 && c.closedAtMs < 0)
                        ::send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                if (probe)
                    probe();
            }
        }
    }

private:
    static int open(const QString& ns, const QString& address, const QString& to) {
        const int s = Netns::Lab::openSocket(ns, AF_INET, SOCK_STREAM);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.toLatin1().constData(), &from.sin_addr);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kTcpPort);
        ::inet_pton(AF_INET, to.toLatin1().constData(), &at.sin_addr);
        const timeval limit{5, 0};
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            if (s >= 0)
                ::close(s);
            return -1;
        }
        return s;
    }

    // Waits up to `ms` for any connection to end and notes the ones that did.
    void noteClosed(int ms) {
        std::vector<pollfd> watched;
        std::vector<Connection*> of;
        for (Connection& c : connections)
            if (c.fd >= 0 && c.closedAtMs < 0) {
                watched.push_back({c.fd, POLLIN | POLLRDHUP, 0});
                of.push_back(&c);
            }
        if (watched.empty() || ::poll(watched.data(), watched.size(), ms) <= 0)
            return;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            char scratch[64];
            if (::recv(watched[i].fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0)
                of[i]->closedAtMs = clock.elapsed();
        }
    }

    const QByteArray opening = trickledOpening();
    QElapsedTimer clock;
    std::vector<Connection> connections;
};

// `count` addresses of the stranger's subnet beside the one it has, given to its adapter.
QStringList moreAddresses(const Netns::Host& host, int count) {
    QStringList added;
    for (int i = 0; i < count; ++i) {
        const QString address = QString("10.77.0.%1").arg(100 + i);
        if (!Netns::Lab::run(host.ns, "ip",
                             {"addr", "add", address + "/24", "dev", host.adapters[0].device}))
            throw std::runtime_error("cannot add " + address.toStdString());
        added << address;
    }
    return added;
}

class HostileConnections : public ::testing::Test {
public:
    const QString& copyHostIp() const { return copyHost.ip(); }

protected:
    void SetUp() override {
        NETNS_REQUIRE();
        lab.emplace();
        copyHost = lab->addHost();
        stranger = lab->addHost();
        peerHost = lab->addHost();
        peer.emplace(peerHost);
        copy = lab->start(copyHost, CORVANE_BINARY, {}, home.env());
        ASSERT_TRUE(copy);
        ASSERT_TRUE(peer->waitFor(kOnline, copyHost.ip(), 5000));
        threadsBefore = statusValue(copy->processId(), "Threads");
        residentBefore = statusValue(copy->processId(), "VmRSS");
        ASSERT_GT(threadsBefore, 0);
    }

    // The genuine peer is still heard: a probe is answered.
    bool probeAnswered() {
        peer->drain();
        return peer->sendTo(peer->discoveryDatagram(kScan), copyHost.ip()) &&
               peer->waitFor(kOnline, copyHost.ip(), 3000).has_value();
    }
    // And served over TCP: a media query gets its answer on the same connection.
    bool queryAnswered() {
        const TestPeer::TcpReply reply =
            peer->tcpExchange(copyHost.ip(), kTcpPort, peer->mediaQueryRecord({7}), 5000);
        const auto ids = TestPeer::parseMediaReply(reply.bytes);
        return ids && *ids == QList<qint64>{7};
    }

    std::optional<Netns::Lab> lab;
    Netns::Host copyHost, stranger, peerHost;
    std::optional<TestPeer> peer;
    CopyHome home;
    QProcess* copy = nullptr;
    qint64 threadsBefore = -1, residentBefore = -1;
};

} // namespace

// One host opens 100 connections: 32 are held until their deadline, the rest closed at once,
// and a genuine peer is served throughout.
TEST_F(HostileConnections, OneHostTricklingIsHeldToItsShareAndClosedAtTheDeadline) {
    Trickle trickle(stranger, {stranger.ip()}, 100, copyHost.ip());
    ASSERT_EQ(trickle.made(), 100);
    qint64 threadsHeld = 0;
    int probes = 0, answered = 0, queried = 0;
    trickle.run(kClosedWithinMs, 5000, [&] {
        threadsHeld = std::max(threadsHeld, statusValue(copy->processId(), "Threads"));
        ++probes;
        answered += probeAnswered();
        queried += queryAnswered();
    });
    EXPECT_EQ(trickle.open(), 0) << "connections still held after " << trickle.elapsed() << " ms";
    EXPECT_EQ(trickle.closedWithin(kRefusedWithinMs), 100 - kMaxPerAddress)
        << "beyond its share an address's connections are closed at once";
    EXPECT_LE(trickle.lastClosedAtMs(), kClosedWithinMs);
    EXPECT_LE(threadsHeld, threadsBefore + kMaxPerAddress + kThreadSlack);
    EXPECT_GT(probes, 0);
    EXPECT_EQ(answered, probes) << "the genuine peer's probes went unanswered";
    EXPECT_EQ(queried, probes) << "the genuine peer's queries went unanswered";
    EXPECT_TRUE(queryAnswered());
}

// Twenty addresses of one host open 16 connections each: 256 are held until their deadline,
// the other 64 closed at once; the copy's threads stay bounded and its probes answered.
TEST_F(HostileConnections, ManyHostsTricklingAreHeldToTheBoundInAll) {
    constexpr int kAddresses = 20, kEach = 16;
    Trickle trickle(stranger, moreAddresses(stranger, kAddresses), kEach, copyHost.ip());
    ASSERT_EQ(trickle.made(), kAddresses * kEach);
    qint64 threadsHeld = 0;
    int descriptorsHeld = 0, probes = 0, answered = 0;
    trickle.run(kClosedWithinMs, 5000, [&] {
        threadsHeld = std::max(threadsHeld, statusValue(copy->processId(), "Threads"));
        descriptorsHeld = std::max(descriptorsHeld, openDescriptors(copy->processId()));
        ++probes;
        answered += probeAnswered();
    });
    EXPECT_EQ(trickle.open(), 0) << "connections still held after " << trickle.elapsed() << " ms";
    EXPECT_EQ(trickle.closedWithin(kRefusedWithinMs), kAddresses * kEach - kMaxConnections);
    EXPECT_LE(threadsHeld, threadsBefore + kMaxConnections + kThreadSlack);
    EXPECT_LE(descriptorsHeld, kMaxConnections + 100);
    EXPECT_EQ(answered, probes);
    EXPECT_TRUE(queryAnswered()) << "the port serves again once the trickle is over";
}

namespace {
// What 1000 trickling connections cost the copy, printed for the record; run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*Figure*'.
void measure(const HostileConnections& t, const Netns::Host& from, const QStringList& addresses,
             int each, const char* label, QProcess* copy, qint64 residentBefore,
             qint64 threadsBefore) {
    Trickle trickle(from, addresses, each, t.copyHostIp());
    qint64 resident = 0, threads = 0;
    int descriptors = 0;
    trickle.run(90000, 2000, [&] {
        resident = std::max(resident, statusValue(copy->processId(), "VmRSS"));
        threads = std::max(threads, statusValue(copy->processId(), "Threads"));
        descriptors = std::max(descriptors, openDescriptors(copy->processId()));
    });
    std::printf("%s: %d connections made, %d closed within 3 s, last closed at %.1f s, %d still "
                "open; VmRSS %lld -> peak %lld KiB (growth %lld KiB), VmHWM %lld KiB; threads "
                "%lld -> peak %lld; descriptors peak %d\n",
                label, trickle.made(), trickle.closedWithin(kRefusedWithinMs),
                double(trickle.lastClosedAtMs()) / 1000, trickle.open(), residentBefore, resident,
                resident - residentBefore, statusValue(copy->processId(), "VmHWM"), threadsBefore,
                threads, descriptors);
}
} // namespace

TEST_F(HostileConnections, DISABLED_FigureOfAThousandTricklingConnections) {
    measure(*this, stranger, {stranger.ip()}, 1000, "one host", copy, residentBefore,
            threadsBefore);
    const qint64 resident = statusValue(copy->processId(), "VmRSS");
    const qint64 threads = statusValue(copy->processId(), "Threads");
    measure(*this, stranger, moreAddresses(stranger, 50), 20, "50 hosts", copy, resident, threads);
}
