/*
 * Describes the machine's network adapters by reading the small text files below sys/class/net and
 * joining them with IPv4 addresses by interface name. The root folder and the address list are
 * passed in, so readAdapter and readAdapters also work on a folder tree laid out like sysfs;
 * listAdapters and adapterByIndex give them the real root. Addresses come from getifaddrs through
 * one shared walk, forEachAddress. Nothing is kept between calls, so each result shows the state
 * at that moment.
 */
#include "platform/NetworkAdapters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {
namespace {

// ARPHRD_ETHER: wired Ethernet, but also Wi-Fi in managed mode.
const QString kTypeEthernet = QStringLiteral("1");

// Values in sysfs end in a newline, which would spoil the comparisons and number parsing below,
// hence the trim. A file that cannot be opened reads as empty text.
QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

quint32 readCounter(const QString& path) {
    bool ok = false;
    const quint64 value = readText(path).toULongLong(&ok);
    // A counter at 4294967301 (2^32 + 5) comes out as 5, so the difference of two readings has to
    // be taken in 32-bit unsigned arithmetic. A missing or unparsable file counts as 0.
    return ok ? static_cast<quint32>(value) : 0; // the low 32 bits, as the Windows counter
}

AdapterKind readKind(const QString& dir) {
    // Wireless interfaces report the Ethernet type too, so their markers are checked first.
    if (QFileInfo::exists(dir + "/wireless") || QFileInfo::exists(dir + "/phy80211"))
        return AdapterKind::Wireless;
    return readText(dir + "/type") == kTypeEthernet ? AdapterKind::Ethernet : AdapterKind::Other;
}

// Linux interface names cannot contain ':', so anything after it is an address label.
QString interfaceOfLabel(const QString& label) {
    // "eth0:1" gives "eth0"; a name without a colon comes back whole.
    return label.section(QLatin1Char(':'), 0, 0);
}

QString netDir(const QString& root) {
    // Root "/" gives "//sys/class/net", which Linux resolves like a single slash.
    return root + "/sys/class/net";
}

QString ipv4Text(const sockaddr* addr) {
    if (addr == nullptr || addr->sa_family != AF_INET)
        return QStringLiteral("0.0.0.0");
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
        return QStringLiteral("0.0.0.0");
    return QString::fromLatin1(text);
}

} // namespace

std::optional<Adapter> readAdapter(const QString& root, const QString& name,
                                   const std::vector<InterfaceAddress>& addrs) {
    const QString dir = netDir(root) + "/" + name;
    // An empty name would make dir the class folder itself, which exists, so it has to be refused
    // separately.
    if (name.isEmpty() || !QFileInfo(dir).isDir())
        return std::nullopt;
    Adapter adapter;
    adapter.name = name;
    // An unreadable index becomes 0, which is no valid interface index.
    adapter.index = readText(dir + "/ifindex").toInt();
    adapter.kind = readKind(dir);
    // Other states, such as "unknown" or "dormant", count as not connected.
    adapter.connected = readText(dir + "/operstate") == QLatin1String("up");
    // Purely virtual interfaces, such as bridges, have no device entry.
    adapter.physical = QFileInfo::exists(dir + "/device");
    adapter.rxOctets = readCounter(dir + "/statistics/rx_bytes");
    adapter.txOctets = readCounter(dir + "/statistics/tx_bytes");
    for (const InterfaceAddress& entry : addrs) {
        if (interfaceOfLabel(entry.interfaceName) == name)
            adapter.addresses.push_back(entry.ipv4);
    }
    return adapter;
}

std::vector<Adapter> readAdapters(const QString& root, const std::vector<InterfaceAddress>& addrs) {
    const QStringList names =
        QDir(netDir(root)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::vector<Adapter> adapters;
    for (const QString& name : names) {
        std::optional<Adapter> adapter = readAdapter(root, name, addrs);
        // Only this list drops the other kinds, loopback among them; readAdapter returns them when
        // asked by name.
        if (adapter && adapter->kind != AdapterKind::Other)
            adapters.push_back(std::move(*adapter));
    }
    // The stable sort leaves adapters with equal indexes in the name order of the folder listing.
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
    return adapters;
}

namespace {

// Each entry of the running system's address table, in its order.
template <class Visit> void forEachAddress(Visit visit) {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0)
        return;
    // The visited entries point into this list and are freed with it, so a visitor has to copy
    // what it keeps.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(head, &freeifaddrs);
    for (const ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
        // An interface may have no address at all; the visitors read ifa_addr without a check of
        // their own.
        if (it->ifa_addr != nullptr)
            visit(*it);
    }
}

} // namespace

std::vector<InterfaceAddress> interfaceAddresses() {
    std::vector<InterfaceAddress> result;
    forEachAddress([&](const ifaddrs& entry) {
        if (entry.ifa_addr->sa_family == AF_INET)
            result.push_back({QString::fromLocal8Bit(entry.ifa_name),
                              {ipv4Text(entry.ifa_addr), ipv4Text(entry.ifa_netmask)}});
    });
    return result;
}

std::vector<QString> hostAddresses() {
    std::vector<QString> result;
    forEachAddress([&](const ifaddrs& entry) {
        const sockaddr* address = entry.ifa_addr;
        const void* bytes = nullptr;
        if (address->sa_family == AF_INET)
            bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        else if (address->sa_family == AF_INET6)
            bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        // The IPv6 length also has room for an IPv4 text. Other families leave bytes null and are
        // skipped.
        char text[INET6_ADDRSTRLEN] = {};
        if (bytes != nullptr && ::inet_ntop(address->sa_family, bytes, text, sizeof text))
            result.push_back(QString::fromLatin1(text));
    });
    return result;
}

QString interfaceName(long index) {
    // The check comes before the narrowing: where long has 64 bits, 4294967297 would otherwise
    // turn into index 1.
    if (index <= 0 || index > static_cast<long>(UINT_MAX))
        return {};
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(index), name) == nullptr)
        return {};
    return QString::fromLocal8Bit(name);
}

std::vector<Adapter> listAdapters() {
    return readAdapters(QStringLiteral("/"), interfaceAddresses());
}

// An index without an interface gives an empty name, which readAdapter answers with no adapter.
std::optional<Adapter> adapterByIndex(long index) {
    return readAdapter(QStringLiteral("/"), interfaceName(index));
}

} // namespace platform
