#pragma once

// A stream-protocol conversation as a hostile sender writes it, from the test peer's own
// encoder: preamble, greeting, transfer command and header, then raw chunks.
#include "TestPeer.h"

#include <QByteArray>

namespace StreamWire {

// Greeting, transfer command and a header with the given entries, then raw data.
inline QByteArray hostileTransfer(const QByteArray& filesJson, const QByteArray& data) {
    QByteArray out = "kzjw";
    TestPeer::putInt(out, -2);
    TestPeer::putString(out, R"({"devIP":"10.77.0.9","devName":"evil","dataVersion":4})");
    TestPeer::putInt(out, 1101);
    TestPeer::putByte(out, 0);
    TestPeer::putString(out, R"({"files":)" + filesJson + "}");
    return out + data;
}
inline QByteArray chunk(const QByteArray& bytes) {
    QByteArray out;
    TestPeer::putInt(out, int(bytes.size()));
    return out + bytes;
}
inline QByteArray file(const QByteArray& name, qint64 length) {
    return R"({"fileId":"f","fileType":5,"name":")" + name + R"(","length":)" +
           QByteArray::number(length) + "}";
}

} // namespace StreamWire
