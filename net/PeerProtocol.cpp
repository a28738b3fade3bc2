/*
 * Turns an adapter record into the bytes sent to a peer and turns received bytes back into a
 * Device. Sending and reading share one field order, so the block writer and readDeviceBlock must
 * change together. A datagram is the plain magic followed by an encoded record, and parsing checks
 * the magic before decoding anything. The sender's identity comes from the global config, while
 * address, battery and charge come from the adapter.
 */
#include "net/PeerProtocol.h"

#include "base/Config.h"
#include "base/TimeTools.h"
#include "net/Commands.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"

#include <cstring>
#include <vector>

namespace {
void writeBlock(const Device& adapter, DataEnc* enc, const QString& id) {
    enc->putInt(config.tcpPort);
    enc->putString(adapter.getDevIp());
    enc->putString(config.userName);
    enc->putInt(2);
    enc->putString(id);
    enc->putInt(PeerProtocol::blockDataVersion);
    enc->putInt(adapter.getBatteryLevel());
    enc->putByte(adapter.getChargeStatus());
}

// "id-version": the part after the dash, as a decimal number, is the peer's real version.
void splitIdentifier(Device& d, const QString& text) {
    // The first dash is the cut: "abc-4" gives id "abc" and version 4, while "abc-x" gives version
    // 0. Without a dash, the version already set on the device stays.
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        d.setUniqueUUid(text);
        return;
    }
    d.setUniqueUUid(text.left(dash));
    bool ok = false;
    const int version = text.mid(dash + 1).toInt(&ok);
    d.setDataVersion(ok ? version : 0);
}
} // namespace

void makeUdpDataEnc(const Device& adapter, DataEnc* enc) {
    writeBlock(adapter, enc,
               config.uniqueUUid + QLatin1Char('-') +
                   QString::number(PeerProtocol::udpProtocolVersion));
}

void makeDataEnc(const Device& adapter, DataEnc* enc) {
    writeBlock(adapter, enc, config.uniqueUUid);
}

namespace PeerProtocol {

bool isMagic(const char* bytes) {
    return std::memcmp(bytes, magic, sizeof magic) == 0;
}

std::optional<Device> readDeviceBlock(DataDec& dec, bool udpForm) {
    Device d;
    d.setDevPort(dec.getInt());
    const std::string ip = dec.getString();
    // A block without an address is rejected here, leaving the decoder's cursor just past the
    // address.
    if (ip.empty())
        return std::nullopt;
    d.setDevIp(QString::fromStdString(ip));
    d.setDevName(Device::boundedName(QString::fromStdString(dec.getString())));
    d.setDevMode(dec.getInt());
    const QString id = QString::fromStdString(dec.getString());
    d.setDataVersion(dec.getInt());
    d.setBatteryLevel(dec.getInt());
    d.setChargeStatus(static_cast<signed char>(dec.getByte()));
    // Must follow setDataVersion above, because the version in the identifier replaces the block's
    // own number.
    if (udpForm)
        splitIdentifier(d, id);
    else
        d.setUniqueUUid(id);
    d.setSetTime(TimeTools::getCurrentTime());
    return d;
}

std::optional<Received> parseDatagram(const char* bytes, int size) {
    // The size test comes before isMagic, which reads four bytes unconditionally.
    if (!bytes || size < int(sizeof magic) + RECORD_HEADER_SIZE || !isMagic(bytes))
        return std::nullopt;
    std::vector<signed char> record(bytes + sizeof magic, bytes + size);
    DataDec dec(record.data(), int(record.size()));
    dec.decAllData();
    auto device = readDeviceBlock(dec, true);
    if (!device)
        return std::nullopt;
    Received r;
    r.command = dec.getCmd();
    r.device = *device;
    // The text sits right after the device block, so it can only be read once that block is
    // consumed.
    if (r.command == CMD_TEXT || r.command == CMD_COPY_TEXT)
        r.text = QString::fromStdString(dec.getString());
    return r;
}

QByteArray buildDatagram(int command, const Device& adapter, const QString* text) {
    const QByteArray utf8 = text ? text->toUtf8() : QByteArray();
    // Grows with the text: 100 bytes of UTF-8 give a buffer of 2148.
    std::vector<signed char> buffer(discoveryBufferSize + utf8.size());
    DataEnc enc(buffer.data(), int(buffer.size()));
    makeUdpDataEnc(adapter, &enc);
    if (text)
        enc.putStr(utf8.constData(), int(utf8.size()));
    enc.setCmd(command);
    enc.setCount(0);
    const signed char* scrambled = enc.encData();
    QByteArray datagram(magic, sizeof magic);
    datagram.append(reinterpret_cast<const char*>(scrambled), enc.getDataLen());
    return datagram;
}

} // namespace PeerProtocol
