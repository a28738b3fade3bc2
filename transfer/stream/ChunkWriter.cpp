#include "transfer/stream/ChunkWriter.h"

#include "net/TCPClient.h"

#include <QtEndian>

#include <stdexcept>

ChunkWriter::ChunkWriter(TCPClient* client)
    : client(client), buffer(std::make_unique_for_overwrite<signed char[]>(capacity)) {}

ChunkWriter::~ChunkWriter() = default;

signed char* ChunkWriter::room(int n) {
    if (n < 0 || n > capacity - 4)
        throw std::length_error("chunk larger than the protocol allows");
    if (used + 4 + n > capacity)
        flush();
    return buffer.get() + used + 4;
}

void ChunkWriter::commit(int size) {
    qToBigEndian<qint32>(size, buffer.get() + used);
    used += 4 + size;
}

void ChunkWriter::putInt(int value) {
    if (used + 4 > capacity)
        flush();
    qToBigEndian<qint32>(value, buffer.get() + used);
    used += 4;
}

void ChunkWriter::flush() {
    if (used == 0)
        return;
    const int pending = used;
    used = 0; // a failed send loses the bytes either way: the conversation is over
    // On a blocking socket a short send means the peer is gone.
    if (!client || client->send(buffer.get(), pending, 0) != pending)
        throw std::runtime_error("Failed to write bytes");
}
