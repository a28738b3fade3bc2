/*
 * Checks how adapters are read from a sysfs tree, filtered, ordered and joined with IPv4
 * addresses. The SysfsNet tests build a fake sys/class/net under a temporary folder and pass that
 * folder as the root, so their results don't depend on the machine. The last test reads the real
 * machine, whose adapters can't be known beforehand, and so checks only rules that must hold for
 * whatever list comes back.
 */
#include "platform/NetworkAdapters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace platform {
// GoogleTest finds this through the namespace of its argument, so it has to stay in platform and
// not move to the unnamed namespace below. Failed address comparisons then show readable text.
void PrintTo(const Ipv4Address& a, std::ostream* os) {
    *os << a.address.toStdString() << "/" << a.netmask.toStdString();
}
} // namespace platform

namespace {

using platform::AdapterKind;

// What one interface folder of the fixture holds; an empty text leaves its file out.
struct InterfaceFixture {
    QString name{};
    QString index{};
    // The defaults describe a wired adapter that is up with no traffic, so a test sets only the
    // fields it is about.
    QString type = QStringLiteral("1");
    QString operstate = QStringLiteral("up");
    QString wirelessMarker{}; // "wireless" or "phy80211"
    QString rx = QStringLiteral("0");
    QString tx = QStringLiteral("0");
    bool device = false; // a "device" entry, as adapters backed by hardware have
};

// GoogleTest builds a new fixture object for each test, so every test starts with an empty tree.
// Within one test the interfaces pile up, which is why the loops below number theirs if0, if1 and
// so on: under a reused name, a marker folder from an earlier case would still be there.
class SysfsNet : public ::testing::Test {
protected:
    QString root() const { return tree.path(); }

    void add(const InterfaceFixture& fixture) {
        const QString dir = tree.path() + "/sys/class/net/" + fixture.name;
        // Creates the interface folder along with statistics. It must come before the writes,
        // since opening a QFile makes no folders.
        ASSERT_TRUE(QDir().mkpath(dir + "/statistics"));
        write(dir + "/ifindex", fixture.index);
        write(dir + "/type", fixture.type);
        write(dir + "/operstate", fixture.operstate);
        write(dir + "/statistics/rx_bytes", fixture.rx);
        write(dir + "/statistics/tx_bytes", fixture.tx);
        if (!fixture.wirelessMarker.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(dir + "/" + fixture.wirelessMarker));
        }
        if (fixture.device) {
            ASSERT_TRUE(QDir().mkpath(dir + "/device"));
        }
    }

    platform::Adapter readOne(const InterfaceFixture& fixture) {
        add(fixture);
        const std::optional<platform::Adapter> adapter =
            platform::readAdapter(root(), fixture.name);
        // EXPECT, because ASSERT returns without a value and won't compile in a function that
        // returns one. When nothing was read, the caller goes on with a default adapter.
        EXPECT_TRUE(adapter.has_value());
        return adapter.value_or(platform::Adapter{});
    }

private:
    static void write(const QString& path, const QString& text) {
        // The file is then missing rather than empty, so cases with an empty text test how the
        // reader copes without it.
        if (text.isEmpty())
            return;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8() + "\n"); // sysfs ends every value with a newline
    }

    QTemporaryDir tree;
};

// The wireless cases keep type 1, which gives Ethernet without a marker, so only the marker can
// make the difference. The last case has no type file at all.
TEST_F(SysfsNet, KindComesFromWirelessMarkersBeforeType) {
    const struct {
        QString type;
        QString marker;
        AdapterKind kind;
    } cases[] = {
        {"1", "", AdapterKind::Ethernet},
        {"1", "wireless", AdapterKind::Wireless},
        {"1", "phy80211", AdapterKind::Wireless},
        {"772", "", AdapterKind::Other},
        {"65534", "", AdapterKind::Other},
        {"776", "", AdapterKind::Other},
        {"", "", AdapterKind::Other},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.type + " " + c.marker).toStdString());
        InterfaceFixture fixture{.name = QStringLiteral("if%1").arg(n++), .index = "1"};
        fixture.type = c.type;
        fixture.wirelessMarker = c.marker;
        EXPECT_EQ(readOne(fixture).kind, c.kind);
    }
}

TEST_F(SysfsNet, OnlyOperstateUpCountsAsConnected) {
    const struct {
        QString operstate;
        bool connected;
    } cases[] = {{"up", true},       {"down", false},           {"dormant", false},
                 {"unknown", false}, {"lowerlayerdown", false}, {"", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operstate.toStdString());
        InterfaceFixture fixture{.name = QStringLiteral("if%1").arg(n++), .index = "1"};
        fixture.operstate = c.operstate;
        EXPECT_EQ(readOne(fixture).connected, c.connected);
    }
}

// Each counter is reduced modulo 2^32, and so is their sum. 8589934597 is 2 * 4294967296 + 5 and
// leaves 5; 4294967295 + 1 wraps to 0. A missing or unreadable counter counts as 0 and leaves the
// other one usable.
TEST_F(SysfsNet, CountersKeepLow32BitsAndTrafficWraps) {
    const struct {
        QString rx, tx;
        quint32 rxOctets, txOctets, traffic;
    } cases[] = {
        {"1000", "234", 1000, 234, 1234},
        {"4294967295", "1", 0xFFFFFFFFu, 1, 0},
        {"4294967290", "4294967290", 0xFFFFFFFAu, 0xFFFFFFFAu, 0xFFFFFFF4u},
        {"4294967296", "5", 0, 5, 5},
        {"8589934597", "0", 5, 0, 5},
        {"", "7", 0, 7, 7},
        {"junk", "7", 0, 7, 7},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.rx + " + " + c.tx).toStdString());
        InterfaceFixture fixture{.name = QStringLiteral("if%1").arg(n++), .index = "1"};
        fixture.rx = c.rx;
        fixture.tx = c.tx;
        const platform::Adapter adapter = readOne(fixture);
        EXPECT_EQ(adapter.rxOctets, c.rxOctets);
        EXPECT_EQ(adapter.txOctets, c.txOctets);
        EXPECT_EQ(adapter.traffic(), c.traffic);
    }
}

// Index order is the reverse of name order here, so a list sorted by name would fail. lo and tun0
// must drop out although they have addresses, while wlan0 stays although it is down and has none.
TEST_F(SysfsNet, ListKeepsWiredAndWirelessInIndexOrderWithTheirAddresses) {
    add({.name = "lo", .index = "1", .type = "772", .operstate = "unknown"});
    add({.name = "eth0", .index = "4", .rx = "1000", .tx = "234"});
    add({.name = "wlan0", .index = "3", .operstate = "down", .wirelessMarker = "wireless"});
    add({.name = "tun0", .index = "5", .type = "65534"});
    add({.name = "wlp2s0", .index = "2", .wirelessMarker = "phy80211"});
    const std::vector<platform::InterfaceAddress> addrs = {
        {"lo", {"127.0.0.1", "255.0.0.0"}},        {"eth0", {"192.168.1.20", "255.255.255.0"}},
        {"wlp2s0", {"172.16.0.9", "255.255.0.0"}}, {"tun0", {"10.8.0.2", "255.255.255.255"}},
        {"eth0:1", {"10.0.0.5", "255.0.0.0"}}, // a labelled second address of eth0
    };

    const std::vector<platform::Adapter> list = platform::readAdapters(root(), addrs);

    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "wlp2s0");
    EXPECT_EQ(list[0].kind, AdapterKind::Wireless);
    EXPECT_TRUE(list[0].connected);
    EXPECT_EQ(list[0].addresses,
              (std::vector<platform::Ipv4Address>{{"172.16.0.9", "255.255.0.0"}}));
    EXPECT_EQ(list[1].name, "wlan0");
    EXPECT_EQ(list[1].kind, AdapterKind::Wireless);
    EXPECT_FALSE(list[1].connected);
    EXPECT_TRUE(list[1].addresses.empty());
    EXPECT_EQ(list[2].name, "eth0");
    EXPECT_EQ(list[2].index, 4);
    EXPECT_EQ(list[2].kind, AdapterKind::Ethernet);
    EXPECT_EQ(list[2].traffic(), 1234u);
    // Both addresses belong to eth0, in the order they were handed in; the label after the colon
    // doesn't make an adapter of its own.
    EXPECT_EQ(list[2].addresses,
              (std::vector<platform::Ipv4Address>{{"192.168.1.20", "255.255.255.0"},
                                                  {"10.0.0.5", "255.0.0.0"}}));
}

TEST_F(SysfsNet, AnAdapterWithADeviceIsPhysical) {
    InterfaceFixture real{.name = "eth0", .index = "2"};
    real.device = true;
    EXPECT_TRUE(readOne(real).physical);
    EXPECT_FALSE(readOne({.name = "br0", .index = "3"}).physical);
}

// The first check has to run before add, while sys/class/net doesn't exist yet. The empty name is
// tried after it, when the path built from that name would be the existing net folder itself.
TEST_F(SysfsNet, MissingFoldersGiveNothing) {
    EXPECT_TRUE(platform::readAdapters(root(), {}).empty());
    add({.name = "eth0", .index = "2"});
    EXPECT_FALSE(platform::readAdapter(root(), "eth1").has_value());
    EXPECT_FALSE(platform::readAdapter(root(), "").has_value());
    EXPECT_TRUE(platform::readAdapters(root() + "/nowhere", {}).empty());
}

// inet_pton returns 1 only for a full dotted address of four numbers; short forms such as 10.1 are
// refused.
bool isIpv4(const QString& text) {
    in_addr out{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &out) == 1;
}

// Both loops may run zero times, so a machine without adapters or addresses passes too.
TEST(RealAdapters, ListIsWellFormedAndHasNoLoopback) {
    for (const platform::InterfaceAddress& entry : platform::interfaceAddresses()) {
        EXPECT_FALSE(entry.interfaceName.isEmpty());
        EXPECT_TRUE(isIpv4(entry.ipv4.address)) << entry.ipv4.address.toStdString();
        EXPECT_TRUE(isIpv4(entry.ipv4.netmask)) << entry.ipv4.netmask.toStdString();
    }
    // Starting at 0 makes the strict comparison also demand that the first index is positive and
    // that no index comes twice.
    int previousIndex = 0;
    for (const platform::Adapter& adapter : platform::listAdapters()) {
        SCOPED_TRACE(adapter.name.toStdString());
        EXPECT_NE(adapter.kind, AdapterKind::Other);
        EXPECT_GT(adapter.index, previousIndex);
        previousIndex = adapter.index;
        for (const platform::Ipv4Address& address : adapter.addresses) {
            EXPECT_TRUE(isIpv4(address.address));
            EXPECT_FALSE(address.address.startsWith("127.")) << "loopback listed";
        }
        // A second lookup by index must lead back to the same adapter, so the list and the single
        // lookup agree.
        const std::optional<platform::Adapter> byIndex = platform::adapterByIndex(adapter.index);
        ASSERT_TRUE(byIndex.has_value());
        EXPECT_EQ(byIndex->name, adapter.name);
    }
    EXPECT_FALSE(platform::adapterByIndex(0).has_value());
    EXPECT_FALSE(platform::adapterByIndex(-1).has_value());
}

} // namespace
