// Discovery datagrams: any bytes either parse or are refused, and what parses is written back by
// this computer's own writer into a datagram that parses to the same peer and text.
#include "base/Config.h"
#include "device/Device.h"
#include "fuzz/FuzzSupport.h"
#include "net/Commands.h"
#include "net/DataDec.h"
#include "net/PeerProtocol.h"

#include <vector>

using fuzz::check;
using fuzz::show;

namespace {

// The device block read alone, in both forms, from bytes in clear.
void readBlock(const std::uint8_t* data, std::size_t size) {
    for (bool udpForm : {false, true}) {
        std::vector<signed char> record(data, data + size);
        DataDec dec(record.data(), int(record.size()));
        const auto device = PeerProtocol::readDeviceBlock(dec, udpForm);
        if (device)
            check(device->getDevName().size() <= Device::maxNameLength &&
                      !device->getDevIp().isEmpty(),
                  "a device block read a name past its bound or no address");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readBlock(data, size);
    const auto got = PeerProtocol::parseDatagram(reinterpret_cast<const char*>(data), int(size));
    if (!got)
        return 0;
    const Device& d = got->device;
    check(d.getDevName().size() <= Device::maxNameLength,
          "a name past its bound: " + show(d.getDevName()));
    // This computer writes its own port, name and identifier from the settings.
    config.tcpPort = d.getDevPort();
    config.userName = d.getDevName();
    config.uniqueUUid = d.getUniqueUUid();
    const bool withText = got->command == CMD_TEXT || got->command == CMD_COPY_TEXT;
    const QByteArray again =
        PeerProtocol::buildDatagram(got->command, d, withText ? &got->text : nullptr);
    const auto back = PeerProtocol::parseDatagram(again.constData(), int(again.size()));
    check(back.has_value(), "a datagram built from a parsed one does not parse");
    const Device& b = back->device;
    check(back->command == got->command, "the command changed");
    check(b.getDevPort() == d.getDevPort() && b.getDevIp() == d.getDevIp() &&
              b.getDevName() == d.getDevName() && b.getUniqueUUid() == d.getUniqueUUid() &&
              b.getBatteryLevel() == d.getBatteryLevel() &&
              b.getChargeStatus() == d.getChargeStatus(),
          "the device did not read back: " + show(d.getDevName()) + " / " + show(b.getDevName()) +
              ", " + show(d.getUniqueUUid()) + " / " + show(b.getUniqueUUid()));
    check(b.getDataVersion() == PeerProtocol::udpProtocolVersion,
          "a datagram of this computer does not say its version");
    check(back->text == got->text, "the text did not read back");
    return 0;
}
