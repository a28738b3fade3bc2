/*
 * Serves reads of an exact length from a buffer that each receive fills with whatever has arrived.
 * The unread bytes lie between begin and end; readFully uses them up before it receives more,
 * which keeps the bytes in order.
 */
#include "transfer/stream/ChunkReader.h"

#include "net/TCPClient.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {
const char* const kReadFailed = "Failed to read bytes";
}

ChunkReader::ChunkReader(TCPClient* client)
    : client(client), buffer(std::make_unique_for_overwrite<char[]>(capacity)) {}

ChunkReader::~ChunkReader() = default;

// One receive of whatever has arrived, at least one byte.
void ChunkReader::fill() {
    // This discards anything still buffered, so fill may run only when begin equals end. A failed
    // receive leaves the buffer empty.
    begin = end = 0;
    const int got = client ? client->recv(buffer.get(), capacity, 0) : -1;
    if (got <= 0)
        throw std::runtime_error(kReadFailed);
    end = got;
}

int ChunkReader::readInt() {
    char bytes[4];
    readFully(bytes, 4);
    return qFromBigEndian<qint32>(bytes);
}

void ChunkReader::readFully(void* destination, int n) {
    if (n < 0 || (n > 0 && !destination))
        throw std::runtime_error(kReadFailed);
    auto* to = static_cast<char*>(destination);
    while (n > 0) {
        if (begin == end) {
            // A large rest goes straight from the socket to its place, without a copy here.
            if (n >= capacity / 2) {
                // A read of 300000 bytes with 1000 buffered copies those 1000 and receives the
                // other 299000 here; any other count is a failure.
                if (!client || client->recvo(to, n, 0) != n)
                    throw std::runtime_error(kReadFailed);
                return;
            }
            fill();
        }
        const int step = std::min(n, end - begin);
        std::memcpy(to, buffer.get() + begin, size_t(step));
        begin += step;
        to += step;
        n -= step;
    }
}
