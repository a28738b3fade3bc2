#pragma once

// Big-endian (network order) conversions between integers and raw bytes. The functions do
// no bounds checking: the caller guarantees that buf + off has room for the value.
class ByteUtils {
public:
    static void intToBytes(int v, signed char* buf, int off);
    static int bytesToInt(const signed char* buf, int off);
    static void longToBytes(long long v, signed char* buf, int off);
    static long long bytesToLong(const signed char* buf, int off);
    // Writes the two bytes at buf[0] and buf[1].
    static void shortToBytes(short v, signed char* buf);
    static short bytesToShort(const signed char* buf, int off);
    // Copies len bytes (nothing when len <= 0); the ranges may overlap.
    static void ByteArrCopy(const signed char* src, int srcOff, signed char* dst, int dstOff,
                            int len);
};
