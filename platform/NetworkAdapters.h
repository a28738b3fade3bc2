#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// Network adapters of this computer as the OS describes them. The readers over a root folder
// are pure file parsing, so tests hand them a fixture tree; only interfaceAddresses(),
// interfaceName() and the functions built on them ask the OS.
namespace platform {

enum class AdapterKind { Ethernet, Wireless, Other };

struct Ipv4Address {
    QString address; // dotted decimal
    QString netmask; // dotted decimal

    bool operator==(const Ipv4Address&) const = default;
};

// One IPv4 entry of the OS's address table, before it is matched to its adapter. The name may
// carry an address label ("eth0:1"); it belongs to the interface named before the colon.
struct InterfaceAddress {
    QString interfaceName;
    Ipv4Address ipv4;
};

struct Adapter {
    QString name;
    int index = 0; // the OS's interface index; 0 when unknown
    AdapterKind kind = AdapterKind::Other;
    bool connected = false;
    // Backed by a device (sysfs has a "device" link): not a bridge, veth or other virtual one.
    bool physical = false;
    // Kept in 32 bits like the Windows interface counters, so that the traffic order of the
    // adapter list is the same on every OS (it wraps after 4 GiB).
    quint32 rxOctets = 0;
    quint32 txOctets = 0;
    std::vector<Ipv4Address> addresses; // in the order of the address table

    // Received plus sent octets, added in 32 bits.
    quint32 traffic() const { return static_cast<quint32>(rxOctets + txOctets); }
};

// The interface `name` under root + "/sys/class/net", with its addresses taken from addrs;
// nothing when that folder does not exist. Unreadable counters read as 0, an unreadable state
// as not connected, an unreadable type as Other.
std::optional<Adapter> readAdapter(const QString& root, const QString& name,
                                   const std::vector<InterfaceAddress>& addrs = {});

// The wired and wireless interfaces under root, ordered by interface index (the order the
// kernel lists them); loopback, tunnels and every other kind are left out.
std::vector<Adapter> readAdapters(const QString& root, const std::vector<InterfaceAddress>& addrs);

// The IPv4 address table of the running system (getifaddrs).
std::vector<InterfaceAddress> interfaceAddresses();

// Every address of every interface of the running system, IPv4 dotted and IPv6 in its
// shortest form (without a zone), loopback included.
std::vector<QString> hostAddresses();

// The name of the interface with this index, empty when there is none.
QString interfaceName(long index);

// readAdapters("/", interfaceAddresses()).
std::vector<Adapter> listAdapters();

// The running system's interface with this index, of any kind, without addresses.
std::optional<Adapter> adapterByIndex(long index);

} // namespace platform
