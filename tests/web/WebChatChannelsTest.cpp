// The browsers' chat channels under load and abuse, through the real route table over loopback:
// a browser that reads nothing holds up no sender, the channels are bounded in number, and a
// list that did not change is not sent again.
#include "core/PeerSignals.h"
#include "transfer/stream/BrowserEvents.h"
#include "web/LHttpServer.h"
#include "web/TokenDBUtil.h"
#include "web/WebChat.h"

#include "base/Config.h"
#include "support/ConfigGuard.h"
#include "support/HttpExchange.h"
#include "support/Sandbox.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray kEmptyList = "{\"cmd\":2,\"data\":[]}"; // no peers online in these tests

class ChatChannels : public ::testing::Test {
protected:
    void SetUp() override {
        box.use();
        config.init();
        config.open_web_service = true;
    }
    void TearDown() override { QCoreApplication::sendPostedEvents(); }

    // A channel of a browser at `from` that has its handshake and its first list; null when
    // it was not admitted, with the server's answer in `answer`.
    std::unique_ptr<Exchange> open(const QString& from, QByteArray* answer = nullptr,
                                   int receiveBuffer = 0) {
        auto x = std::make_unique<Exchange>(web.getHttpServer(), QString(), from, receiveBuffer);
        if (!x->ok)
            return nullptr;
        const QByteArray header = handshakeTo(*x, "a2V5");
        if (answer)
            *answer = header;
        if (!header.startsWith("HTTP/1.1 101"))
            return nullptr;
        EXPECT_EQ(serverFrame(*x->link.near), kEmptyList) << from.toStdString();
        return x;
    }
    // A browser at `from` is refused: an error without a body, and no channel after it.
    void expectRefused(const QString& from) {
        SCOPED_TRACE(from.toStdString());
        QByteArray answer;
        auto x = std::make_unique<Exchange>(web.getHttpServer(), QString(), from);
        ASSERT_TRUE(x->ok);
        EXPECT_EQ(handshakeTo(*x, "a2V5"),
                  "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: "
                  "0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                  "Cross-Origin-Resource-Policy: same-origin\r\n\r\n");
        EXPECT_EQ(x->answer(), ""); // the end of the stream, not the list a channel starts with
    }

    Sandbox box;
    ConfigGuard saved;
    PeerSignals events;
    TokenDBUtil tokens;
    LHttpServer web{{config, events, nullptr, tokens}};
};

QByteArray messageOf(const QByteArray& frame) {
    return QJsonDocument::fromJson(frame).object().value("message").toString().toUtf8();
}

// The whole frames in `bytes`, unmasked server frames as the channel sends them; a frame cut
// off at the end is left out.
std::vector<QByteArray> framesIn(const QByteArray& bytes) {
    std::vector<QByteArray> frames;
    qsizetype at = 0;
    while (bytes.size() - at >= 2) {
        quint64 n = quint8(bytes[at + 1]) & 0x7f;
        const int extra = n == 126 ? 2 : n == 127 ? 8 : 0;
        if (bytes.size() - at < 2 + extra)
            break;
        if (extra) {
            n = 0;
            for (int i = 0; i < extra; ++i)
                n = (n << 8) | quint8(bytes[at + 2 + i]);
        }
        const qsizetype start = at + 2 + extra;
        if (quint64(bytes.size() - start) < n)
            break;
        frames.push_back(bytes.mid(start, qsizetype(n)));
        at = start + qsizetype(n);
    }
    return frames;
}

// Everything the connection still holds up to its end; false when it did not end (a read ran
// into the connection's time limit or failed).
bool readToEnd(TCPClient& client, QByteArray& out) {
    char piece[65536];
    for (int i = 0; i < 1 << 20; ++i) {
        const int got = client.recv(piece, sizeof piece, 0);
        if (got <= 0)
            return got == 0;
        out.append(piece, got);
    }
    return false;
}

// A phone that sleeps with the page open: its channel takes nothing more after the first list
// while texts flow. No sender waits for it, the other browser gets every text in order, and the
// sleeping one is closed once its queue is full.
TEST_F(ChatChannels, ABrowserThatReadsNothingHoldsUpNoSender) {
    auto stalled = open("127.0.0.1", nullptr, 4096);
    auto healthy = open("127.0.0.2");
    ASSERT_TRUE(stalled && healthy);
    // Together more than the queue and what the kernel holds for the sleeping browser.
    const int texts = 3000;
    const QByteArray padding(4000, 'p');
    std::vector<QByteArray> received;
    std::atomic<int> taken{0};
    std::thread reading([&] {
        for (int i = 0; i < texts; ++i) {
            const QByteArray frame = serverFrame(*healthy->link.near);
            if (frame.isEmpty())
                return;
            received.push_back(messageOf(frame));
            ++taken;
        }
    });
    // In bursts well within a channel's queue, each read by the awake browser before the next:
    // a browser that keeps up is never closed, however slow the machine, while the sleeping
    // one's queue fills.
    const int burst = 100;
    Clock::duration longest{};
    for (int i = 0; i < texts; ++i) {
        const Clock::time_point start = Clock::now();
        LHttpServer::sendWebSocketMessage(ChatNotice{"text " + QString::number(i) + " " + padding,
                                                     "Phone", "", 0, 0, "", true, false, false,
                                                     QString()});
        longest = std::max(longest, Clock::now() - start);
        if ((i + 1) % burst == 0)
            waitUntil([&] { return taken.load() > i; }, 20000);
    }
    const auto longestMs = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    reading.join();
    // Not a measure of speed: a sender held by the browser would wait for the connection's
    // send time limit of a minute.
    EXPECT_LT(longestMs, 10000) << "a send waited for the browser that reads nothing";
    ASSERT_EQ(int(received.size()), texts);
    for (int i = 0; i < texts; ++i)
        ASSERT_EQ(received[i], "text " + QByteArray::number(i) + " " + padding) << i;

    // The sleeping browser wakes up: what was sent before the channel closed, in order, then
    // the end of the stream.
    QByteArray rest;
    EXPECT_TRUE(readToEnd(*stalled->link.near, rest)) << "the channel is still open";
    const std::vector<QByteArray> frames = framesIn(rest);
    EXPECT_LT(int(frames.size()), texts);
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(messageOf(frames[i]), "text " + QByteArray::number(int(i)) + " " + padding);
    std::cout << "texts sent " << texts << ", received by the other browser " << received.size()
              << ", by the sleeping one before its channel closed " << frames.size()
              << ", longest send call " << longestMs << " ms\n";
}

// Eight channels per address and 64 in all; beyond them the handshake is refused and no
// channel is made, and a closed channel gives its place back.
TEST_F(ChatChannels, ChannelsAreBoundedInAllAndPerAddress) {
    std::vector<std::unique_ptr<Exchange>> channels;
    for (int i = 0; i < WebChat::maxChannelsPerAddress; ++i) {
        channels.push_back(open("127.0.0.1"));
        ASSERT_TRUE(channels.back()) << i;
    }
    expectRefused("127.0.0.1");
    channels.push_back(open("127.0.0.2")); // another address is still admitted
    ASSERT_TRUE(channels.back());

    channels.front()->finish(); // the handler has ended once finish() returns
    channels.erase(channels.begin());
    channels.push_back(open("127.0.0.1"));
    ASSERT_TRUE(channels.back()) << "a closed channel kept its place";

    for (int i = int(channels.size()); i < WebChat::maxChannels; ++i) {
        channels.push_back(open(QStringLiteral("127.0.1.%1").arg(i)));
        ASSERT_TRUE(channels.back()) << i;
    }
    expectRefused("127.0.2.1");
    channels.back()->finish();
    channels.pop_back();
    EXPECT_TRUE(open("127.0.2.1"));

    // The admitted channels all work.
    LHttpServer::sendWebSocketMessage(
        ChatNotice{"to all", "PC", "", 0, 1, "", false, false, false, QString()});
    for (const auto& x : channels)
        EXPECT_EQ(messageOf(serverFrame(*x->link.near)), "to all");
}

// A peer that announces itself again and again leaves the list as it was: the browsers get it
// once, when their channel opens, however often the list is offered.
TEST_F(ChatChannels, AListThatDidNotChangeIsNotSentAgain) {
    auto one = open("127.0.0.1");
    auto two = open("127.0.0.1");
    ASSERT_TRUE(one && two);
    for (int i = 0; i < 100; ++i)
        web.sendDeviceList();
    LHttpServer::sendWebSocketMessage(
        ChatNotice{"after the lists", "PC", "", 0, 1, "", false, false, false, QString()});
    for (const auto& x : {one.get(), two.get()})
        EXPECT_EQ(messageOf(serverFrame(*x->link.near)), "after the lists");
}

} // namespace
