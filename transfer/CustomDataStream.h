#pragma once

#include <string>
#include <vector>

class TCPClient;

// Typed big-endian values straight on a TCP connection, no buffering. Failures throw:
// std::runtime_error "Failed to write bytes" / "Failed to read bytes", std::length_error for a
// negative string length other than -1. Borrows the connection; copies share it.
class CustomDataStream {
public:
    explicit CustomDataStream(TCPClient* client = nullptr) : client(client) {}
    TCPClient* getClient() const { return client; }

    int writeBoolean(bool v) const;
    int writeByte(signed char v) const;
    int writeUnsignedByte(unsigned char v) const;
    int writeShort(short v) const;
    int writeUnsignedShort(unsigned short v) const;
    int writeChar(char v) const;
    int writeInt(int v) const;
    int writeLong(long long v) const;
    int writeFloat(float v) const;
    int writeDouble(double v) const;
    int writeString(const std::string& s) const;
    int write(const void* data, int size) const;
    int writeBytes(const void* data, int size) const;

    bool readBoolean() const;
    signed char readByte() const;
    unsigned char readUnsignedByte() const;
    short readShort() const;
    unsigned short readUnsignedShort() const;
    char readChar() const;
    int readInt() const;
    long long readLong() const;
    float readFloat() const;
    double readDouble() const;
    // Strings longer than this are refused (std::length_error) before anything is allocated.
    // The largest text of the protocol is a transfer header, about 120 bytes per file of a
    // folder, so this allows folders of half a million files while a hostile length can never
    // make a connection reserve gigabytes.
    static constexpr int maxStringBytes = 64 * 1024 * 1024;
    std::string readString() const;
    void readFully(void* buffer, int n) const;
    void readFully(std::vector<unsigned char>& buffer, int n) const;
    void readBytes(void* buffer, int n) const;
    int skipBytes(int n) const;
    void close() const;

private:
    TCPClient* client;
};
