/*
 * Checks the IPv4 helpers and the step that turns network adapters into Device records.
 * Table-driven tests fix how addresses, masks and broadcast addresses convert, including lengths
 * outside 0 to 32. Hand-built adapters then go through devicesFromAdapters, which filters them,
 * makes a record per address and sorts by adapter. The last two tests run against the adapters of
 * the machine itself, so they compare results with each other and with the configuration instead
 * of with fixed addresses.
 */
#include "net/NetWorldUtils.h"

#include "base/Config.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using platform::Adapter;
using platform::AdapterKind;

TEST(NetWorldUtils, AddressTextAndNumberConvertBothWays) {
    const struct {
        QString text;
        unsigned number;
    } cases[] = {
        {"0.0.0.0", 0u},           {"192.168.1.20", 0xC0A80114u},
        {"10.0.5.9", 0x0A000509u}, {"255.255.255.255", 0xFFFFFFFFu},
        {"1.2.3.4", 0x01020304u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(NetWorldUtils::strIP2intIP(c.text), c.number);
        EXPECT_EQ(NetWorldUtils::intIP2StrIP(c.number), c.text);
    }
    // Fields are octets: a value beyond 255 keeps its low 8 bits.
    EXPECT_EQ(NetWorldUtils::strIP2intIP("256.1.1.1"), 0x00010101u);
}

TEST(NetWorldUtils, MaskLengthCountsLeadingOnes) {
    const struct {
        QString mask;
        int length;
    } cases[] = {
        {"255.255.255.0", 24},   {"255.255.240.0", 20},   {"0.0.0.0", 0},     {"128.0.0.0", 1},
        {"255.255.255.254", 31}, {"255.255.255.255", -1}, {"255.0.255.0", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask.toStdString());
        EXPECT_EQ(NetWorldUtils::getMaskMapLength(c.mask), c.length);
    }
}

// Both 32 and -1 give the all-ones mask, so the -1 from getMaskMapLength can be passed straight
// back. The extreme values must give a defined mask too: INT_MIN the zero mask, INT_MAX the full
// one.
TEST(NetWorldUtils, MaskTextFromLength) {
    const struct {
        int n;
        QString mask;
    } cases[] = {
        {20, "255.255.240.0"},   {24, "255.255.255.0"}, {1, "128.0.0.0"},
        {31, "255.255.255.254"}, {0, "0.0.0.0"},        {32, "255.255.255.255"},
        {-1, "255.255.255.255"}, {INT_MIN, "0.0.0.0"},  {INT_MAX, "255.255.255.255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(NetWorldUtils::getMaskMapStr(c.n), c.mask);
    }
    // Lengths 1 to 31 survive the round trip. 32 is left out because its mask reads back as -1,
    // which the line after the loop covers.
    for (int n = 1; n <= 31; ++n)
        EXPECT_EQ(NetWorldUtils::getMaskMapLength(NetWorldUtils::getMaskMapStr(n)), n);
    EXPECT_EQ(NetWorldUtils::getMaskMapLength(NetWorldUtils::getMaskMapStr(-1)), -1);
}

// Two addresses match when they are equal after a right shift by (32 - n) mod 32. For 24 the shift
// is 8, which drops the last octet. For -1 it is 33 mod 32 = 1: endings 20 and 21 both become 10,
// while 22 becomes 11. For 33 it is 31, which leaves the top bit: 10 and 100 have it clear, 200
// has it set.
TEST(NetWorldUtils, SubnetComparesUnderShiftedMask) {
    const struct {
        int n;
        QString a, b;
        bool same;
    } cases[] = {
        {24, "192.168.1.20", "192.168.1.77", true},
        {24, "192.168.1.20", "192.168.2.1", false},
        {16, "10.0.5.9", "10.0.200.1", true},
        {16, "10.0.5.9", "10.1.5.9", false},
        // 0 and 32 shift by nothing: only identical addresses match.
        {0, "192.168.1.20", "192.168.1.20", true},
        {0, "192.168.1.20", "192.168.1.21", false},
        {32, "192.168.1.20", "192.168.1.21", false},
        // -1 (the all-ones mask's length) masks every bit but the last.
        {-1, "192.168.1.20", "192.168.1.21", true},
        {-1, "192.168.1.20", "192.168.1.22", false},
        // Out-of-range lengths still shift by (32 - n) mod 32.
        {33, "10.0.0.1", "100.0.0.1", true},
        {33, "10.0.0.1", "200.0.0.1", false},
        {INT_MAX, "192.168.1.20", "192.168.1.21", true},
        {INT_MAX, "192.168.1.20", "192.168.1.22", false},
        {INT_MIN, "192.168.1.20", "192.168.1.21", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.n << " " << c.a.toStdString() << " " << c.b.toStdString());
        EXPECT_EQ(NetWorldUtils::subNet(c.n, c.a, c.b), c.same);
    }
}

TEST(NetWorldUtils, BroadcastIsAddressOrNotMask) {
    const struct {
        QString ip, mask, broadcast;
    } cases[] = {
        {"10.0.5.9", "255.255.0.0", "10.0.255.255"},
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
        {"172.16.33.7", "255.255.240.0", "172.16.47.255"},
        {"192.168.1.20", "255.255.255.255", "192.168.1.20"},
        {"192.168.1.20", "0.0.0.0", "255.255.255.255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip.toStdString() + "/" + c.mask.toStdString());
        EXPECT_EQ(NetWorldUtils::GetBroadcastIP(c.ip, c.mask), c.broadcast);
    }
}

// Sent octets are fixed at 1, so the traffic expected of a record is rx + 1. The physical flag
// keeps its default, and a test that needs it sets it afterwards.
Adapter adapter(const QString& name, AdapterKind kind, bool connected, quint32 rx,
                std::vector<platform::Ipv4Address> addresses) {
    Adapter a;
    a.name = name;
    a.kind = kind;
    a.connected = connected;
    a.rxOctets = rx;
    a.txOctets = 1;
    a.addresses = std::move(addresses);
    return a;
}

// eth0 has two addresses and so yields two records, each with the adapter's whole traffic of 99 +
// 1 = 100. wlan0 is dropped because it is not connected and virt0 because of its kind, although
// both have more traffic.
TEST(NetWorldUtils, RecordsPerAddressOfConnectedAdapters) {
    const std::vector<Adapter> adapters = {
        adapter("eth0", AdapterKind::Ethernet, true, 99,
                {{"192.168.1.20", "255.255.255.0"}, {"10.0.5.9", "255.255.0.0"}}),
        adapter("wlan0", AdapterKind::Wireless, false, 5000, {{"172.16.0.9", "255.255.0.0"}}),
        adapter("virt0", AdapterKind::Other, true, 7000, {{"10.8.0.2", "255.255.255.0"}}),
    };

    const QList<Device> devices =
        NetWorldUtils::devicesFromAdapters(adapters, "alice", 6000, 42, 0);

    ASSERT_EQ(devices.size(), 2);
    const QString ips[] = {"192.168.1.20", "10.0.5.9"};
    const QString masks[] = {"255.255.255.0", "255.255.0.0"};
    const QString broadcasts[] = {"192.168.1.255", "10.0.255.255"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Device& d = devices[i];
        EXPECT_EQ(d.getDevName(), "alice");
        EXPECT_EQ(d.getDevIp(), ips[i]);
        EXPECT_EQ(d.getDevNetMask(), masks[i]);
        EXPECT_EQ(d.getDevBrotIp(), broadcasts[i]);
        EXPECT_EQ(d.getDevPort(), 6000);
        EXPECT_EQ(d.getDevMode(), 2);
        EXPECT_EQ(d.getDataVersion(), 3);
        EXPECT_EQ(d.getTraffic(), 100);
        EXPECT_EQ(d.getBatteryLevel(), 42);
        EXPECT_EQ(d.getChargeStatus(), 0);
        // The id and the set time are not derived from an adapter and stay empty and 0.
        EXPECT_TRUE(d.getUniqueUUid().isEmpty());
        EXPECT_EQ(d.getSetTime(), 0);
    }
}

// The totals are 5, 500, 50 and 0, so the expected order is b, c, a, d.
TEST(NetWorldUtils, BusiestAdapterComesFirst) {
    const std::vector<Adapter> adapters = {
        adapter("a", AdapterKind::Ethernet, true, 4, {{"10.0.0.1", "255.0.0.0"}}),
        adapter("b", AdapterKind::Wireless, true, 499, {{"10.0.0.2", "255.0.0.0"}}),
        adapter("c", AdapterKind::Ethernet, true, 49, {{"10.0.0.3", "255.0.0.0"}}),
        // 0xFFFFFFFF + 1 wraps to 0 and so sorts last despite its huge counter.
        adapter("d", AdapterKind::Ethernet, true, 0xFFFFFFFFu, {{"10.0.0.4", "255.0.0.0"}}),
    };

    const QList<Device> devices = NetWorldUtils::devicesFromAdapters(adapters, "x", 1, -1, 1);

    ASSERT_EQ(devices.size(), 4);
    EXPECT_EQ(devices[0].getDevIp(), "10.0.0.2");
    EXPECT_EQ(devices[1].getDevIp(), "10.0.0.3");
    EXPECT_EQ(devices[2].getDevIp(), "10.0.0.1");
    EXPECT_EQ(devices[3].getDevIp(), "10.0.0.4");
    EXPECT_EQ(devices[3].getTraffic(), 0);
}

TEST(NetWorldUtils, RealAdaptersComeBeforeVirtualOnesWhateverTheirTraffic) {
    std::vector<Adapter> adapters = {
        adapter("docker0", AdapterKind::Ethernet, true, 900000, {{"172.17.0.1", "255.255.0.0"}}),
        adapter("eth0", AdapterKind::Ethernet, true, 10, {{"192.168.1.5", "255.255.255.0"}}),
        adapter("wlan0", AdapterKind::Wireless, true, 20, {{"10.0.0.9", "255.0.0.0"}}),
        adapter("veth1", AdapterKind::Ethernet, true, 5000, {{"10.1.0.1", "255.255.0.0"}}),
    };
    // The flag outranks traffic, which then orders each group: 21 before 11 among the physical
    // adapters, 900001 before 5001 among the others. Kind cannot be what decides, as docker0 and
    // veth1 are Ethernet just like eth0.
    adapters[1].physical = adapters[2].physical = true;

    const QList<Device> devices = NetWorldUtils::devicesFromAdapters(adapters, "x", 1, -1, 1);

    QStringList order;
    for (const Device& d : devices)
        order << d.getDevIp();
    EXPECT_EQ(order, QStringList({"10.0.0.9", "192.168.1.5", "172.17.0.1", "10.1.0.1"}));
}

// On a machine without a usable adapter the list is empty and the loop checks nothing.
TEST(NetWorldUtils, RealDevicesAreWellFormed) {
    const QList<Device> devices = NetWorldUtils::getDevices();
    for (int i = 0; i < devices.size(); ++i) {
        const Device& d = devices[i];
        SCOPED_TRACE(d.getDevIp().toStdString());
        EXPECT_EQ(NetWorldUtils::intIP2StrIP(NetWorldUtils::strIP2intIP(d.getDevIp())),
                  d.getDevIp());
        EXPECT_FALSE(d.getDevIp().startsWith("127.")) << "loopback listed";
        EXPECT_EQ(d.getDevBrotIp(), NetWorldUtils::GetBroadcastIP(d.getDevIp(), d.getDevNetMask()));
        EXPECT_EQ(d.getDevName(), config.userName);
        EXPECT_EQ(d.getDevPort(), config.tcpPort);
        EXPECT_EQ(d.getDevMode(), 2);
        if (i > 0) {
            EXPECT_GE(devices[i - 1].getTraffic(), d.getTraffic());
        }
    }
}

// Looking an adapter up by index must agree with the listing. Indexes 0 and -1 stand for no
// adapter here and give false and zero traffic instead of an error.
TEST(NetWorldUtils, AdapterStateByIndexMatchesTheList) {
    for (const Adapter& a : platform::listAdapters()) {
        SCOPED_TRACE(a.name.toStdString());
        EXPECT_EQ(getAdapterState(a.index), a.connected);
    }
    EXPECT_FALSE(getAdapterState(0));
    EXPECT_FALSE(getAdapterState(-1));
    EXPECT_EQ(getAdapterTraffic(-1), 0);
    EXPECT_EQ(getAdapterTraffic(0), 0);
}

} // namespace
