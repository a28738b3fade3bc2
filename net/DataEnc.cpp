/*
 * Builds one record in a caller's buffer. The appending calls work at a cursor that starts behind
 * the header, and the offset calls do the actual writing; both test the field's full width against
 * the capacity first. Float and double values become scaled integers and travel as int and long
 * fields. Once the fields are in, getData() or encData() fills in the length from the cursor, and
 * encData() also scrambles header and data in place.
 */
#include "net/DataEnc.h"

#include "base/ByteUtils.h"

#include <QByteArray>

#include <climits>
#include <cmath>
#include <cstring>

namespace {
// A plain cast of an out-of-range floating value to an integer is undefined; saturate
// instead, and store NaN as 0. The product is formed in the value's own precision, so that
// 2.3f (really 2.2999999523) stores the 2300 its writer meant and not 2299.
int scaledFloat(float v) {
    const float scaled = v * 1000.0f;
    // NaN has to be caught first: both comparisons below are false for it, so it would reach the
    // cast.
    if (std::isnan(scaled))
        return 0;
    // The bound is 2^31 because a float cannot hold INT_MAX exactly; a product of exactly 2^31 is
    // already one too large for the cast.
    if (scaled >= 2147483648.0f)
        return INT_MAX;
    if (scaled <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(scaled);
}

long long scaledDouble(double v) {
    const double scaled = v * 1000000.0;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 9223372036854775808.0)
        return LLONG_MAX;
    if (scaled <= -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<long long>(scaled);
}

// (b - 1) mod 256, then XOR the key; DataDec::decHeader and decData undo it.
signed char scrambled(signed char b) {
    // Unsigned arithmetic makes the step wrap: byte 0 becomes 255 before the XOR.
    const auto less = static_cast<unsigned char>(static_cast<unsigned char>(b) - 1);
    return static_cast<signed char>(less ^ RECORD_SCRAMBLE_KEY);
}
} // namespace

DataEnc::DataEnc() = default;

DataEnc::DataEnc(signed char* buf, int capacity) {
    setData(buf, capacity);
}

void DataEnc::setData(signed char* buf, int cap) {
    buffer = buf;
    capacity = (buf != nullptr && cap > 0) ? cap : 0;
    // The cursor starts behind the header even when the capacity is smaller than that; fits() then
    // refuses every append.
    index = headerSize();
    encoded = false;
}

// 64-bit operands so that off + width cannot overflow whatever the caller passes.
bool DataEnc::fits(long long off, long long width) const {
    return off >= 0 && width >= 0 && off + width <= capacity;
}

DataEnc& DataEnc::setCmd(int cmd) {
    if (fits(0, 4))
        ByteUtils::intToBytes(cmd, buffer, 0);
    return *this;
}

DataEnc& DataEnc::setByteCmd(signed char cmd) {
    if (fits(0, 1))
        buffer[0] = cmd;
    return *this;
}

DataEnc& DataEnc::setCount(int count) {
    if (fits(4, 4))
        ByteUtils::intToBytes(count, buffer, 4);
    return *this;
}

DataEnc& DataEnc::setLength(int length) {
    if (fits(8, 4))
        ByteUtils::intToBytes(length, buffer, 8);
    return *this;
}

DataEnc& DataEnc::putInt(int v) {
    // Tested here as well as in the offset overload, which drops a field without reporting it: the
    // cursor may only move when the bytes were really written.
    if (fits(index, 4)) {
        putInt(v, index);
        index += 4;
    }
    return *this;
}

DataEnc& DataEnc::putLong(long long v) {
    if (fits(index, 8)) {
        putLong(v, index);
        index += 8;
    }
    return *this;
}

DataEnc& DataEnc::putByte(signed char v) {
    if (fits(index, 1)) {
        putByte(v, index);
        index += 1;
    }
    return *this;
}

DataEnc& DataEnc::putBool(bool v) {
    return putByte(v ? 1 : 0);
}

DataEnc& DataEnc::putFloat(float v) {
    return putInt(scaledFloat(v));
}

DataEnc& DataEnc::putDouble(double v) {
    return putLong(scaledDouble(v));
}

DataEnc& DataEnc::putStr(const char* s, int len) {
    const int n = (s == nullptr || len < 0) ? 0 : len;
    // The sum is formed as long long, since 4 + n would overflow an int for n close to INT_MAX.
    if (fits(index, 4LL + n)) {
        putStr(s, n, index);
        index += 4 + n;
    }
    return *this;
}

DataEnc& DataEnc::putStr(const char* s) {
    const std::size_t n = s == nullptr ? 0 : std::strlen(s);
    // A longer text would turn into a wrong, possibly negative length in the cast below, so
    // nothing is written.
    if (n > static_cast<std::size_t>(INT_MAX))
        return *this;
    return putStr(s, static_cast<int>(n));
}

DataEnc& DataEnc::putString(const std::string& s) {
    if (s.size() > static_cast<std::size_t>(INT_MAX))
        return *this;
    return putStr(s.data(), static_cast<int>(s.size()));
}

DataEnc& DataEnc::putString(const QString& s) {
    // The length prefix counts UTF-8 bytes, not characters: a single é gives length 2 and a field
    // of 6 bytes.
    const QByteArray utf8 = s.toUtf8();
    if (utf8.size() > INT_MAX)
        return *this;
    return putStr(utf8.constData(), static_cast<int>(utf8.size()));
}

DataEnc& DataEnc::putInt(int v, int off) {
    if (fits(off, 4))
        ByteUtils::intToBytes(v, buffer, off);
    return *this;
}

DataEnc& DataEnc::putLong(long long v, int off) {
    if (fits(off, 8))
        ByteUtils::longToBytes(v, buffer, off);
    return *this;
}

DataEnc& DataEnc::putByte(signed char v, int off) {
    if (fits(off, 1))
        buffer[off] = v;
    return *this;
}

DataEnc& DataEnc::putFloat(float v, int off) {
    return putInt(scaledFloat(v), off);
}

DataEnc& DataEnc::putDouble(double v, int off) {
    return putLong(scaledDouble(v), off);
}

DataEnc& DataEnc::putStr(const char* s, int len, int off) {
    const int n = (s == nullptr || len < 0) ? 0 : len;
    if (!fits(off, 4LL + n))
        return *this;
    ByteUtils::intToBytes(n, buffer, off);
    // memcpy must not be given a null pointer even for zero bytes, and s may be null here.
    if (n > 0)
        std::memcpy(buffer + off + 4, s, static_cast<std::size_t>(n));
    return *this;
}

void DataEnc::setDataIndex(int n) {
    // Room for data behind the header, 0 when not even the header fits. With capacity 20 and n =
    // 50, room is 8 and the cursor ends at 20.
    const long long room = capacity > headerSize() ? capacity - headerSize() : 0;
    const long long data = n < 0 ? 0 : (n > room ? room : n);
    index = headerSize() + static_cast<int>(data);
}

void DataEnc::reset() {
    index = headerSize();
    encoded = false;
}

void DataEnc::writeLength() {
    // The length field counts data bytes only: after one int and one byte the cursor is 17 and the
    // length is 5.
    setLength(index - headerSize());
}

signed char* DataEnc::getData() {
    writeLength();
    return buffer;
}

signed char* DataEnc::encData() {
    // Must come before writeLength(), which would put a clear length into a header that is already
    // scrambled.
    if (encoded)
        return buffer;
    writeLength();
    // The cursor is 12 even in a buffer of 5 bytes, so the loop also has to stop at the capacity.
    const int end = index < capacity ? index : capacity;
    for (int i = 0; i < end; ++i)
        buffer[i] = scrambled(buffer[i]);
    encoded = true;
    return buffer;
}
