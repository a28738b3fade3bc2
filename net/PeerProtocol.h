#pragma once

#include "device/Device.h"

#include <QByteArray>
#include <QString>

#include <optional>

class DataEnc;
class DataDec;

// The device block that opens most records, and the framing of discovery datagrams: pure
// functions over bytes, apart from any socket.
namespace PeerProtocol {

// "kzjw": opens every datagram and every peer TCP connection.
inline constexpr char magic[4] = {'k', 'z', 'j', 'w'};
inline constexpr int udpProtocolVersion = 4;
inline constexpr int blockDataVersion = 3;
inline constexpr int discoveryBufferSize = 2048;
// Peers receive datagrams into a buffer of this size; a longer one would cost them their loop.
inline constexpr int maxDatagramSize = 4096;

bool isMagic(const char* bytes);

// One datagram or record as a peer sent it.
struct Received {
    int command = 0;
    Device device;
    QString text; // the encrypted text of 1004, 1005 and 1105, as carried
};

// Parses magic + scrambled record; nullopt for anything that is not a well-formed datagram
// with a sender address.
std::optional<Received> parseDatagram(const char* bytes, int size);
// Reads the device block at the decoder's cursor; `udpForm` splits "id-version".
std::optional<Device> readDeviceBlock(DataDec& dec, bool udpForm);

// Builds magic + scrambled record: the adapter's device block, then `text` when given.
QByteArray buildDatagram(int command, const Device& adapter, const QString* text = nullptr);

} // namespace PeerProtocol

// Device blocks in their two forms: UDP records carry "id-4", TCP records the bare id.
void makeUdpDataEnc(const Device& adapter, DataEnc* enc);
void makeDataEnc(const Device& adapter, DataEnc* enc);
