// The greeting of a stream-protocol peer: whatever JSON arrives gives a device whose name keeps
// its bound, and the greeting this computer writes for that device reads back as the same one.
#include "device/Device.h"
#include "fuzz/FuzzSupport.h"

#include <QByteArray>

using fuzz::check;
using fuzz::show;

namespace {
bool sameWireFields(const Device& a, const Device& b) {
    return a.getDevName() == b.getDevName() && a.getDevIp() == b.getDevIp() &&
           a.getDevNetMask() == b.getDevNetMask() && a.getDevBrotIp() == b.getDevBrotIp() &&
           a.getDevPort() == b.getDevPort() && a.getDevMode() == b.getDevMode() &&
           a.getDataVersion() == b.getDataVersion() && a.getUniqueUUid() == b.getUniqueUUid() &&
           a.getBatteryLevel() == b.getBatteryLevel() && a.getChargeStatus() == b.getChargeStatus();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::size_t(Device::maxGreetingBytes))
        return 0; // the connection ends at a longer length before reading any of it
    const Device d =
        Device::fromGreeting(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    check(d.getDevName().size() <= Device::maxNameLength,
          "a greeting gave a name past its bound: " + show(d.getDevName()));
    const Device back = Device::fromGreeting(d.toGreeting());
    check(sameWireFields(d, back), "the greeting of a device read back as another: " +
                                       show(d.getDevName()) + " / " + show(back.getDevName()));
    return 0;
}
