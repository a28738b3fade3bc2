#pragma once

#include "device/Device.h"
#include "platform/NetworkAdapters.h"

#include <QList>
#include <QString>

#include <vector>

// This computer's addresses as Device records, and the IPv4 arithmetic the peer service uses
// to pick the adapter that faces a peer. Addresses are computed on as unsigned 32-bit numbers
// with the first octet in the top byte.
class NetWorldUtils {
public:
    // One record per IPv4 address of every connected wired or wireless adapter, busiest
    // adapter first, named and numbered after config.userName and config.tcpPort.
    static QList<Device> getDevices();
    // The pure part of getDevices(): records for the given adapters, sorted by traffic,
    // highest first (adapters of equal traffic keep their order).
    static QList<Device> devicesFromAdapters(const std::vector<platform::Adapter>& adapters,
                                             const QString& userName, int tcpPort, int batteryLevel,
                                             signed char chargeStatus);

    // Each dotted field is read as an unsigned 8-bit value (modulo 256); a missing or
    // non-numeric field counts as 0.
    static unsigned strIP2intIP(const QString& ip);
    static QString intIP2StrIP(unsigned ip);
    // The count of leading one bits, or -1 when all 32 bits are set.
    static int getMaskMapLength(const QString& mask);
    // The mask with n leading ones; n = -1 (and n >= 32) is the all-ones mask, n <= 0 no bits.
    static QString getMaskMapStr(int n);
    // Whether a and b agree on every bit of all-ones << ((32 - n) mod 32). Thus n = 0 and
    // n = 32 compare whole addresses, and n = -1 every bit but the last.
    static bool subNet(int n, const QString& a, const QString& b);
    // ip OR NOT mask.
    static QString GetBroadcastIP(const QString& ip, const QString& mask);
};

// The interface with this index (if_indextoname) is readable and up.
bool getAdapterState(int ifIndex);
// Received plus sent octets of the interface with this index, added in 32 bits; 0 when it
// cannot be read.
long long getAdapterTraffic(long ifIndex);
