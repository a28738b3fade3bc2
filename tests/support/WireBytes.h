#pragma once

#include <QByteArray>

// Hand-made wire bytes, written from the record layout and not from the program's encoder, so
// that tests can check what the encoder writes and feed the decoder what a peer would send.
namespace wire {

inline QByteArray be32(long long v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((static_cast<unsigned long long>(v) >> (24 - 8 * i)) & 0xff);
    return b;
}
inline QByteArray be64(long long v) {
    return be32(v >> 32) + be32(v & 0xffffffff);
}
inline QByteArray str(const QByteArray& s) {
    return be32(s.size()) + s;
}

inline QByteArray record(int cmd, int count, const QByteArray& data) {
    return be32(cmd) + be32(count) + be32(data.size()) + data;
}

struct Block {
    int port = 5856;
    QByteArray ip = "10.99.0.7";
    QByteArray name = "PC-1";
    int mode = 2;
    QByteArray id = "0123456789abcdef0123456789abcdef-4";
    int version = 3;
    int battery = 80;
    char charge = 1;
};
inline QByteArray block(const Block& b) {
    return be32(b.port) + str(b.ip) + str(b.name) + be32(b.mode) + str(b.id) + be32(b.version) +
           be32(b.battery) + QByteArray(1, b.charge);
}

// The record scramble of datagrams: every byte b becomes (b - 1) XOR 0x5A.
inline QByteArray scramble(QByteArray r) {
    for (char& c : r)
        c = char((static_cast<unsigned char>(c) - 1) ^ 0x5A);
    return r;
}
inline QByteArray datagram(const QByteArray& rec) {
    return "kzjw" + scramble(rec);
}

// File data as a scrambling sender puts it on the wire, `position` being where `plain` starts
// in its file: every byte b becomes (b - 1) XOR the low byte of its own position.
inline QByteArray scrambled(QByteArray plain, long long position) {
    for (qsizetype k = 0; k < plain.size(); ++k)
        plain[k] = char(((static_cast<unsigned char>(plain[k]) - 1) & 0xff) ^
                        static_cast<unsigned char>(position + k));
    return plain;
}

} // namespace wire
