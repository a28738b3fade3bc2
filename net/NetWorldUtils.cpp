/*
 * Turns the platform's adapters into the device records that describe this machine, and does the
 * IPv4 arithmetic they need. getDevices() gathers battery state, configuration and adapters, then
 * leaves filtering and ordering to devicesFromAdapters(), which works from its arguments alone.
 * Addresses are text outside and 32-bit numbers inside, with the first octet in the highest byte,
 * so masks and shifts work from the left.
 */
#include "net/NetWorldUtils.h"

#include "base/BatteryUtils.h"
#include "base/Config.h"

#include <QStringList>

#include <algorithm>
#include <bit>

namespace {

constexpr int kDesktopMode = 2;
// Own records advertise the legacy transfer generation; the stream protocol is negotiated
// per connection.
constexpr int kOwnDataVersion = 3;

bool usable(const platform::Adapter& adapter) {
    return adapter.connected && adapter.kind != platform::AdapterKind::Other;
}

Device deviceFor(const platform::Adapter& adapter, const platform::Ipv4Address& address,
                 const QString& userName, int tcpPort) {
    Device device;
    device.setDevName(userName);
    device.setDevIp(address.address);
    device.setDevNetMask(address.netmask);
    device.setDevBrotIp(NetWorldUtils::GetBroadcastIP(address.address, address.netmask));
    device.setDevPort(tcpPort);
    device.setDevMode(kDesktopMode);
    device.setDataVersion(kOwnDataVersion);
    device.setTraffic(adapter.traffic());
    return device;
}

} // namespace

QList<Device> NetWorldUtils::getDevices() {
    const int batteryLevel = BatteryUtils::getBatteryPercentage();
    const signed char chargeStatus = BatteryUtils::getBatteryStatus();
    return devicesFromAdapters(platform::listAdapters(), config.userName, config.tcpPort,
                               batteryLevel, chargeStatus);
}

QList<Device> NetWorldUtils::devicesFromAdapters(const std::vector<platform::Adapter>& adapters,
                                                 const QString& userName, int tcpPort,
                                                 int batteryLevel, signed char chargeStatus) {
    // The flag is needed for the sort only and is dropped when the list is built.
    std::vector<std::pair<bool, Device>> found; // physical, record
    for (const platform::Adapter& adapter : adapters) {
        if (!usable(adapter))
            continue;
        for (const platform::Ipv4Address& address : adapter.addresses) {
            // One record per address: an adapter with two addresses gives two records with the
            // same traffic reading source.
            Device device = deviceFor(adapter, address, userName, tcpPort);
            device.setBatteryLevel(batteryLevel);
            device.setChargeStatus(chargeStatus);
            found.emplace_back(adapter.physical, device);
        }
    }
    // Callers take the first record that shares a subnet with a peer, and the window shows the
    // first address: real adapters before virtual ones (a busy container bridge is no LAN),
    // then the busiest first.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first;
        // Strictly greater, as the sort requires; records with equal traffic keep the order in
        // which the adapters were listed.
        return a.second.getTraffic() > b.second.getTraffic();
    });
    QList<Device> devices;
    for (const auto& entry : found)
        devices.append(entry.second);
    return devices;
}

unsigned NetWorldUtils::strIP2intIP(const QString& ip) {
    const QStringList fields = ip.split(QLatin1Char('.'));
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned octet = i < fields.size() ? fields[i].trimmed().toUInt() : 0;
        value = (value << 8) | (octet & 0xFFu);
    }
    return value;
}

QString NetWorldUtils::intIP2StrIP(unsigned ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFFu)
        .arg((ip >> 8) & 0xFFu)
        .arg(ip & 0xFFu);
}

int NetWorldUtils::getMaskMapLength(const QString& mask) {
    const int ones = std::countl_one(strIP2intIP(mask));
    return ones == 32 ? -1 : ones;
}

QString NetWorldUtils::getMaskMapStr(int n) {
    if (n == -1 || n >= 32)
        return intIP2StrIP(~0u);
    // Handled apart because shifting a 32-bit value by 32 is undefined. For n = 24 the last line
    // shifts by 8 and yields 255.255.255.0.
    if (n <= 0)
        return intIP2StrIP(0);
    return intIP2StrIP(~0u << (32 - n));
}

bool NetWorldUtils::subNet(int n, const QString& a, const QString& b) {
    // In 64 bits so that 32 - n cannot overflow, then a true modulo so the shift is 0..31.
    const long long shift = ((32LL - n) % 32 + 32) % 32;
    const unsigned mask = ~0u << shift;
    return ((strIP2intIP(a) ^ strIP2intIP(b)) & mask) == 0;
}

QString NetWorldUtils::GetBroadcastIP(const QString& ip, const QString& mask) {
    return intIP2StrIP(strIP2intIP(ip) | ~strIP2intIP(mask));
}

bool getAdapterState(int ifIndex) {
    const std::optional<platform::Adapter> adapter = platform::adapterByIndex(ifIndex);
    // An index without an adapter reads as not connected.
    return adapter && adapter->connected;
}

long long getAdapterTraffic(long ifIndex) {
    const std::optional<platform::Adapter> adapter = platform::adapterByIndex(ifIndex);
    // 0 stands for an unknown adapter as well as for one without traffic.
    return adapter ? adapter->traffic() : 0;
}
