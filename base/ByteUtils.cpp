/*
 * Converts integers to and from big-endian bytes through two templates that work on the unsigned
 * type of the same width; the public functions only choose the width and add the offset.
 */
#include "base/ByteUtils.h"

#include <cstdint>
#include <cstring>

// Everything is shifted as an unsigned value: shifting a negative signed value is undefined,
// while the conversions back to the signed types are modular since C++20.
namespace {
// Fills from the last byte backwards, lowest eight bits first. Example: the int 5856 is 0x16E0 and
// becomes 00 00 16 E0.
template <typename U> void storeBigEndian(U v, signed char* out) {
    for (int i = int(sizeof(U)) - 1; i >= 0; --i) {
        out[i] = static_cast<signed char>(static_cast<unsigned char>(v & 0xFFu));
        v = static_cast<U>(v >> 8);
    }
}

// Each byte is made unsigned before the OR: a signed 0xE0 would widen to a negative number and
// overwrite the higher bits already gathered.
template <typename U> U loadBigEndian(const signed char* in) {
    U v = 0;
    for (int i = 0; i < int(sizeof(U)); ++i)
        v = static_cast<U>((v << 8) | static_cast<unsigned char>(in[i]));
    return v;
}
} // namespace

void ByteUtils::intToBytes(int v, signed char* buf, int off) {
    storeBigEndian(static_cast<std::uint32_t>(v), buf + off);
}

int ByteUtils::bytesToInt(const signed char* buf, int off) {
    return static_cast<int>(loadBigEndian<std::uint32_t>(buf + off));
}

void ByteUtils::longToBytes(long long v, signed char* buf, int off) {
    storeBigEndian(static_cast<std::uint64_t>(v), buf + off);
}

long long ByteUtils::bytesToLong(const signed char* buf, int off) {
    return static_cast<long long>(loadBigEndian<std::uint64_t>(buf + off));
}

void ByteUtils::shortToBytes(short v, signed char* buf) {
    storeBigEndian(static_cast<std::uint16_t>(v), buf);
}

short ByteUtils::bytesToShort(const signed char* buf, int off) {
    return static_cast<short>(loadBigEndian<std::uint16_t>(buf + off));
}

void ByteUtils::ByteArrCopy(const signed char* src, int srcOff, signed char* dst, int dstOff,
                            int len) {
    // A negative length would turn into a huge size_t below.
    if (len <= 0)
        return;
    std::memmove(dst + dstOff, src + srcOff, static_cast<std::size_t>(len));
}
