// Real copies of the program in their own namespaces, watched by the independent test peer.
#include "Netns.h"
#include "TestPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// A start-up announcement and the answer to a probe both arrive as kOnline, so the tests tell them
// apart by order.
constexpr int kOnline = 1002, kScan = 1001, kOffline = 1003;

// A private HOME and TMPDIR for one copy.
struct CopyHome {
    QTemporaryDir dir;
    // May be called repeatedly, since mkpath also succeeds on folders that exist.
    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        QDir(dir.path()).mkpath("home");
        QDir(dir.path()).mkpath("tmp");
        e.insert("HOME", dir.path() + "/home");
        e.insert("TMPDIR", dir.path() + "/tmp");
        e.insert("XDG_RUNTIME_DIR", dir.path() + "/tmp");
        e.insert("QT_QPA_PLATFORM", "offscreen");
        return e;
    }
};
} // namespace

TEST(Discovery, CopyAnnouncesItselfAnswersProbesAndSaysGoodbye) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host pc = lab.addHost();
    const Netns::Host phone = lab.addHost();
    // Made before the copy starts, so that it is there to hear the first broadcast.
    TestPeer peer(phone);
    CopyHome home;
    QElapsedTimer clock;
    clock.start();
    QProcess* copy = lab.start(pc, CORVANE_BINARY, {}, home.env());
    ASSERT_TRUE(copy);

    const auto hello = peer.waitFor(kOnline, pc.ip(), 3000);
    ASSERT_TRUE(hello) << "no start-up announcement";
    // The clock has run since before the launch, so this bounds process start and announcement
    // together. The longer wait above lets a slow copy fail here with its time shown.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(hello->broadcast);
    EXPECT_EQ(hello->device.ip, pc.ip());
    EXPECT_EQ(hello->device.port, 5856);
    EXPECT_EQ(hello->device.mode, 2);
    EXPECT_EQ(hello->device.version(), 4);
    EXPECT_EQ(hello->device.uuid().size(), 32);

    // Clears earlier announcements, which would otherwise pass for the answer to this probe.
    peer.drain();
    ASSERT_TRUE(peer.sendTo(peer.discoveryDatagram(kScan), peer.broadcastIp()));
    const auto reply = peer.waitFor(kOnline, pc.ip(), 3000);
    ASSERT_TRUE(reply) << "no answer to a probe";
    EXPECT_FALSE(reply->broadcast); // answered to our own address
    // The identity must stay the same from one announcement to the next within a run.
    EXPECT_EQ(reply->device.uuid(), hello->device.uuid());

    peer.drain();
    ASSERT_TRUE(Netns::Lab::stop(copy, 5000));
    EXPECT_TRUE(peer.waitFor(kOffline, pc.ip(), 3000)) << "no offline notice on quit";
}

TEST(Discovery, CopyWithTwoAdaptersAnswersThroughThePeersSubnet) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    // The copy's host sits on subnets 0 and 1, while each peer's host is on just one of them.
    const Netns::Host pc = lab.addHost({0, 1});
    const Netns::Host left = lab.addHost({0});
    const Netns::Host right = lab.addHost({1});
    TestPeer onLeft(left), onRight(right);
    CopyHome home;
    ASSERT_TRUE(lab.start(pc, CORVANE_BINARY, {}, home.env()));
    // Both announcements are awaited first, so that the drain below can discard them before the
    // probes go out.
    ASSERT_TRUE(onLeft.waitFor(kOnline, pc.ip(0), 3000));
    ASSERT_TRUE(onRight.waitFor(kOnline, pc.ip(1), 3000));

    // Both probes are sent before either reply is awaited, so the copy has to keep the two subnets
    // apart.
    for (TestPeer* peer : {&onLeft, &onRight}) {
        peer->drain();
        ASSERT_TRUE(peer->sendTo(peer->discoveryDatagram(kScan), peer->broadcastIp()));
    }
    const auto leftReply = onLeft.waitFor(kOnline, pc.ip(0), 3000);
    const auto rightReply = onRight.waitFor(kOnline, pc.ip(1), 3000);
    ASSERT_TRUE(leftReply);
    ASSERT_TRUE(rightReply);
    // The address inside the record must be the one on the asker's subnet. A copy that wrote ip(0)
    // into both replies would fail the check on the right.
    EXPECT_EQ(leftReply->device.ip, pc.ip(0));
    EXPECT_EQ(rightReply->device.ip, pc.ip(1));
}
