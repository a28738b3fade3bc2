#pragma once

#include "device/Device.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

inline Device makeDevice(const QString& name, const QString& ip, int port, int mode, int version,
                         int batteryLevel, signed char chargeStatus) {
    Device d;
    d.setDevName(name);
    d.setDevIp(ip);
    d.setDevPort(port);
    d.setDevMode(mode);
    d.setDataVersion(version);
    d.setBatteryLevel(batteryLevel);
    d.setChargeStatus(chargeStatus);
    d.setUniqueUUid(QString(name).toUtf8().toHex().leftJustified(32, '0').left(32));
    return d;
}

// The online-device map as the peer service keeps it (keyed by address + ":" + port), changed
// by the test while the selector's refresh thread reads it.
class FakePeers {
public:
    void add(const Device& d) {
        std::lock_guard lock(mutex);
        peers[d.getDevIp() + ':' + QString::number(d.getDevPort())] = d;
    }
    void remove(const Device& d) {
        std::lock_guard lock(mutex);
        peers.erase(d.getDevIp() + ':' + QString::number(d.getDevPort()));
    }
    std::map<QString, Device> snapshot() {
        ++calls;
        std::lock_guard lock(mutex);
        return peers;
    }
    int callCount() const { return calls; }

    // A source for the selector; it keeps the peers alive for as long as the selector needs.
    static std::function<std::map<QString, Device>()> sourceOf(std::shared_ptr<FakePeers> p) {
        return [p] { return p->snapshot(); };
    }

private:
    std::mutex mutex;
    std::map<QString, Device> peers;
    std::atomic<int> calls{0};
};
