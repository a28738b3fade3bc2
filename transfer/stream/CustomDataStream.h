#pragma once

#include <string>
#include <string_view>
#include <vector>

class ChunkReader;
class ChunkWriter;
class TCPClient;

// Typed big-endian values straight on a TCP connection, no buffering of its own. Failures
// throw: std::runtime_error "Failed to write bytes" / "Failed to read bytes",
// std::length_error for a negative string length other than -1. Borrows the connection;
// copies share it.
//
// For the chunk phase of a transfer the stream can borrow buffers on the same connection:
// while a read-ahead is set every read takes its bytes from it, and while a write-behind is
// set its pending bytes are sent before any other write, so the order on the wire holds.
class CustomDataStream {
public:
    explicit CustomDataStream(TCPClient* client = nullptr) : client(client) {}
    TCPClient* getClient() const { return client; }
    void setReadAhead(ChunkReader* reader) { ahead = reader; }
    ChunkReader* getReadAhead() const { return ahead; }
    void setWriteBehind(ChunkWriter* writer) { behind = writer; }
    ChunkWriter* getWriteBehind() const { return behind; }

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
    // A view, so that a large text is sent from where it is, without a copy.
    int writeString(std::string_view s) const;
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
    std::string readString() const { return readString(maxStringBytes); }
    // A string of at most `maxBytes`; a longer one is refused the same way, before any of it is
    // read.
    std::string readString(int maxBytes) const;
    void readFully(void* buffer, int n) const;
    void readFully(std::vector<unsigned char>& buffer, int n) const;
    void readBytes(void* buffer, int n) const;
    int skipBytes(int n) const;
    void close() const;

private:
    int sendAll(const void* data, int size) const;
    void receiveAll(void* buffer, int size) const;
    template <typename U> int sendBigEndian(U value) const;
    template <typename U> U receiveBigEndian() const;

    TCPClient* client;
    ChunkReader* ahead = nullptr;
    ChunkWriter* behind = nullptr;
};
