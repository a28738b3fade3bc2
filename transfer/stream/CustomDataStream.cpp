/*
 * Turns typed values into big-endian bytes on a TCP connection and back. Numbers are cast to an
 * unsigned integer of fixed width, split by sendBigEndian and handed to sendAll; reads mirror this
 * through receiveBigEndian and receiveAll. Those two end points are also where the borrowed
 * buffers come in, so the typed methods need not know of them. The bytes carry no type marks: both
 * peers must use the same types in the same order.
 */
#include "transfer/stream/CustomDataStream.h"

#include "net/TCPClient.h"
#include "transfer/stream/ChunkReader.h"
#include "transfer/stream/ChunkWriter.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

const char* const kWriteFailed = "Failed to write bytes";
const char* const kReadFailed = "Failed to read bytes";

// A string body is taken in steps of this size, so memory grows only as fast as bytes arrive:
// a peer that announces a long text and sends nothing costs one step, not the whole length.
constexpr int kStringStep = 1024 * 1024;

// Copies the bits unchanged between a floating-point value and an integer of the same size. memcpy
// avoids the undefined behaviour of a pointer cast; 1.0f becomes 0x3F800000 and travels as 3F 80
// 00 00.
template <typename To, typename From> To bitsOf(From from) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

} // namespace

// One send of all the bytes. On a blocking socket a short send means the peer is gone, since
// the call otherwise waits until everything is accepted.
int CustomDataStream::sendAll(const void* data, int size) const {
    if (!client || size < 0)
        throw std::runtime_error(kWriteFailed);
    // Chunks still in the write-behind were written earlier, so they must leave first. This stands
    // before the test for size 0, so even an empty write pushes them out.
    if (behind && behind->hasPending())
        behind->flush();
    if (size == 0)
        return 0;
    const int sent = client->send(data, size, 0);
    if (sent <= 0 || sent < size)
        throw std::runtime_error(kWriteFailed);
    return sent;
}

void CustomDataStream::receiveAll(void* buffer, int size) const {
    if (!client || size < 0)
        throw std::runtime_error(kReadFailed);
    // The read-ahead may already hold bytes taken off the socket; reading the socket directly
    // would then jump over them.
    if (ahead)
        ahead->readFully(buffer, size);
    else if (client->recvo(buffer, size, 0) != size)
        throw std::runtime_error(kReadFailed);
}

// Shifts work on the value, not on memory, so the byte order of the host does not matter: 0x1234
// is shifted by 8 for 12, then by 0 for 34.
template <typename U> int CustomDataStream::sendBigEndian(U value) const {
    unsigned char bytes[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * (sizeof(U) - 1 - i)));
    return sendAll(bytes, sizeof bytes);
}

template <typename U> U CustomDataStream::receiveBigEndian() const {
    unsigned char bytes[sizeof(U)];
    receiveAll(bytes, sizeof bytes);
    U value = 0;
    // Each byte pushes the earlier ones up by eight bits: 12 34 gives 0x12, then 0x1234. The shift
    // is done in 64 bits for every width and cut back to U.
    for (unsigned char b : bytes)
        value = static_cast<U>((static_cast<std::uint64_t>(value) << 8) | b);
    return value;
}

int CustomDataStream::writeBoolean(bool v) const {
    return sendBigEndian<std::uint8_t>(v ? 1 : 0);
}

int CustomDataStream::writeByte(signed char v) const {
    return sendBigEndian(static_cast<std::uint8_t>(v));
}

int CustomDataStream::writeUnsignedByte(unsigned char v) const {
    return sendBigEndian<std::uint8_t>(v);
}

int CustomDataStream::writeShort(short v) const {
    return sendBigEndian(static_cast<std::uint16_t>(v));
}

int CustomDataStream::writeUnsignedShort(unsigned short v) const {
    return sendBigEndian<std::uint16_t>(v);
}

int CustomDataStream::writeChar(char v) const {
    // Sign-extended through signed char, so a byte above 0x7F travels as FF xx on every
    // platform, whatever the signedness of char.
    const auto wide = static_cast<std::int16_t>(static_cast<signed char>(v));
    return sendBigEndian(static_cast<std::uint16_t>(wide));
}

int CustomDataStream::writeInt(int v) const {
    return sendBigEndian(static_cast<std::uint32_t>(v));
}

int CustomDataStream::writeLong(long long v) const {
    return sendBigEndian(static_cast<std::uint64_t>(v));
}

int CustomDataStream::writeFloat(float v) const {
    return sendBigEndian(bitsOf<std::uint32_t>(v));
}

int CustomDataStream::writeDouble(double v) const {
    return sendBigEndian(bitsOf<std::uint64_t>(v));
}

// The length goes first and counts bytes, not characters. The result leaves that prefix out unless
// the text is empty: "abc" returns 3, an empty text returns the 4 bytes of its length.
int CustomDataStream::writeString(std::string_view s) const {
    if (s.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("String too long to send");
    const int n = static_cast<int>(s.size());
    const int sent = writeInt(n);
    return n == 0 ? sent : sendAll(s.data(), n);
}

int CustomDataStream::write(const void* data, int size) const {
    return sendAll(data, size);
}

int CustomDataStream::writeBytes(const void* data, int size) const {
    return sendAll(data, size);
}

bool CustomDataStream::readBoolean() const {
    return receiveBigEndian<std::uint8_t>() != 0;
}

signed char CustomDataStream::readByte() const {
    return static_cast<signed char>(receiveBigEndian<std::uint8_t>());
}

unsigned char CustomDataStream::readUnsignedByte() const {
    return receiveBigEndian<std::uint8_t>();
}

short CustomDataStream::readShort() const {
    return static_cast<short>(receiveBigEndian<std::uint16_t>());
}

unsigned short CustomDataStream::readUnsignedShort() const {
    return receiveBigEndian<std::uint16_t>();
}

// Takes both bytes that writeChar sends and drops the high one, which is only sign extension: FF
// E9 gives E9.
char CustomDataStream::readChar() const {
    return static_cast<char>(receiveBigEndian<std::uint16_t>() & 0xFF);
}

int CustomDataStream::readInt() const {
    return static_cast<int>(receiveBigEndian<std::uint32_t>());
}

long long CustomDataStream::readLong() const {
    return static_cast<long long>(receiveBigEndian<std::uint64_t>());
}

float CustomDataStream::readFloat() const {
    return bitsOf<float>(receiveBigEndian<std::uint32_t>());
}

double CustomDataStream::readDouble() const {
    return bitsOf<double>(receiveBigEndian<std::uint64_t>());
}

std::string CustomDataStream::readString(int maxBytes) const {
    const int n = readInt();
    // Both 0 and -1 mean that no body follows, and the caller cannot tell them apart.
    if (n == 0 || n == -1)
        return {};
    // A caller can tighten the limit but not raise it above maxStringBytes. The length is already
    // consumed here and the body is not, so the next read would take text for values.
    if (n < 0 || n > std::min(maxBytes, maxStringBytes))
        throw std::length_error("String length out of range");
    std::string s;
    while (static_cast<int>(s.size()) < n) {
        const int done = static_cast<int>(s.size());
        // A body of 2,500,000 bytes arrives in steps of 1,048,576, 1,048,576 and 402,848.
        const int step = std::min(n - done, kStringStep);
        s.resize(static_cast<std::size_t>(done + step));
        receiveAll(s.data() + done, step);
    }
    return s;
}

void CustomDataStream::readFully(void* buffer, int n) const {
    receiveAll(buffer, n);
}

void CustomDataStream::readFully(std::vector<unsigned char>& buffer, int n) const {
    // Checked before the resize, because a negative count cast to size_t would ask for an enormous
    // buffer.
    if (n < 0)
        throw std::runtime_error(kReadFailed);
    buffer.resize(static_cast<std::size_t>(n));
    receiveAll(buffer.data(), n);
}

void CustomDataStream::readBytes(void* buffer, int n) const {
    receiveAll(buffer, n);
}

int CustomDataStream::skipBytes(int n) const {
    if (!client)
        throw std::runtime_error(kReadFailed);
    if (!ahead)
        return static_cast<int>(client->skip(n));
    // Bytes in the read-ahead can only be passed by reading them, so they are copied here and
    // dropped: 10,000 go as 4096, 4096 and 1808.
    char scratch[4096];
    for (int left = n; left > 0;) {
        const int step = std::min(left, int(sizeof scratch));
        ahead->readFully(scratch, step);
        left -= step;
    }
    return std::max(n, 0);
}

// Ends the connection for every copy of this stream. A write-behind is not flushed here, so that
// must happen before.
void CustomDataStream::close() const {
    if (client)
        client->close();
}
