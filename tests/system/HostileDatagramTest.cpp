// A stranger on the network against a real copy of the program in its own namespace: what
// its worst datagrams, connections and offers cost the copy.
#include "Copies.h"

#include <gtest/gtest.h>

namespace {
constexpr int kScan = 1001, kOnline = 1002;
} // namespace

TEST(HostileDatagrams, BrokenDatagramsLeaveTheProgramAnsweringProbes) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hp = lab.addHost();
    TestPeer peer(hp);
    CopyHome home;
    ASSERT_TRUE(lab.start(ha, CORVANE_BINARY, {}, home.env()));
    ASSERT_TRUE(peer.waitFor(kOnline, ha.ip(), 3000));
    const QByteArray probe = peer.discoveryDatagram(kScan);
    for (const QByteArray& bad :
         {QByteArray("k"), QByteArray("kzjw"), "kzjx" + probe.mid(4), probe.left(probe.size() / 2),
          QByteArray(1500, '\0'), "kzjw" + QByteArray(65000, '\xa5'), QByteArray(65507, 'k')})
        peer.sendTo(bad, ha.ip());
    peer.drain();
    ASSERT_TRUE(peer.sendTo(probe, ha.ip()));
    EXPECT_TRUE(peer.waitFor(kOnline, ha.ip(), 3000)) << "no answer after hostile datagrams";
}
