#pragma once

#include <memory>

class TCPClient;

// Gathers the chunk records of one transfer (length, then bytes) into large sends. A folder of
// small files would otherwise cost one send, and one trip through the network stack, per file.
// Nothing is sent until the buffer is full or flush() is called; the sender flushes at the end
// of every entry, before it reports the entry as sent.
class ChunkWriter {
public:
    // One whole chunk of the protocol with its length fits.
    static constexpr int capacity = 1048576 + 4;

    explicit ChunkWriter(TCPClient* client);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Space for the bytes of one chunk of at most `n` bytes (n <= capacity - 4), behind the
    // place of its length; what is pending is sent first when the chunk would not fit.
    signed char* room(int n);
    // The chunk of `size` bytes placed at room() is complete.
    void commit(int size);
    // A bare value of the conversation, after the chunks before it (the stop marker).
    void putInt(int value);
    bool hasPending() const { return used > 0; }
    // Sends everything pending; throws std::runtime_error "Failed to write bytes" when the peer
    // is gone, as CustomDataStream does.
    void flush();

private:
    TCPClient* client;
    std::unique_ptr<signed char[]> buffer;
    int used = 0;
};
