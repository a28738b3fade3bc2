#pragma once

#include <memory>

class TCPClient;

// Read-ahead for the receiving side's chunk loop: one receive takes in as many small chunks as
// have arrived, where reading each length and each body on its own costs two receives per
// file. Only for the part of a conversation where the peer sends and nothing else reads the
// connection: bytes taken in ahead belong to this reader.
class ChunkReader {
public:
    static constexpr int capacity = 256 * 1024;

    explicit ChunkReader(TCPClient* client);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    TCPClient* getClient() const { return client; }
    // A big-endian 32-bit value; throws std::runtime_error "Failed to read bytes" when the
    // connection ends first, as CustomDataStream does.
    int readInt();
    void readFully(void* destination, int n);

private:
    void fill();

    TCPClient* client;
    std::unique_ptr<char[]> buffer;
    int begin = 0;
    int end = 0;
};
