/*
 * Decodes one record held in a caller's buffer: a header with command, count and length, then data
 * fields. A scrambled record must go through decHeader() and decData() before its fields are read.
 * Getters without an offset read at the cursor and move it on, while those with an offset leave it
 * alone. Both go through fits(), so a field that does not lie wholly in the buffer reads as zero,
 * null or empty instead of touching memory outside it.
 */
#include "net/DataDec.h"

#include "base/ByteUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
// Undoes the sender's steps in reverse order: XOR first, then add one. A clear 0 is sent as 0xFF ^
// 0x5A = 0xA5; here 0xA5 ^ 0x5A = 0xFF, and adding one wraps back to 0.
signed char unscrambled(signed char b) {
    const auto clear =
        static_cast<unsigned char>(static_cast<unsigned char>(b) ^ RECORD_SCRAMBLE_KEY);
    return static_cast<signed char>(static_cast<unsigned char>(clear + 1));
}

// The caller owns the result and frees it with delete[].
char* copyWithNul(const signed char* src, int n) {
    char* out = new char[static_cast<std::size_t>(n) + 1];
    std::memcpy(out, src, static_cast<std::size_t>(n));
    out[n] = '\0';
    return out;
}
} // namespace

DataDec::DataDec() = default;

DataDec::DataDec(signed char* buf, int n) {
    setData(buf, n);
}

// Keeps the pointer without copying, so the dec methods rewrite the caller's bytes in place. A
// null buffer or a size below one counts as empty.
void DataDec::setData(signed char* buf, int n) {
    buffer = buf;
    size = (buf != nullptr && n > 0) ? n : 0;
    index = headerSize();
}

// 64-bit operands: offsets and lengths taken from the wire may be anything an int can hold.
bool DataDec::fits(long long off, long long width) const {
    return off >= 0 && width >= 0 && off + width <= size;
}

// The cursor saturates instead of overflowing when a caller keeps reading far past the end.
void DataDec::advance(int width) {
    index = static_cast<int>(std::min<long long>(0LL + index + width, INT_MAX));
}

int DataDec::getCmd() const {
    return getInt(0);
}

int DataDec::getCount() const {
    return getInt(4);
}

int DataDec::getLength() const {
    return getInt(8);
}

int DataDec::getByteCmd() const {
    return getByte(0);
}

// The cursor moves even when the field is missing, so once one read has run past the end, later
// ones return 0 as well.
int DataDec::getInt() {
    const int v = getInt(index);
    advance(4);
    return v;
}

long long DataDec::getLong() {
    const long long v = getLong(index);
    advance(8);
    return v;
}

int DataDec::getByte() {
    const int v = getByte(index);
    advance(1);
    return v;
}

bool DataDec::getBool() {
    return getByte() != 0;
}

float DataDec::getFloat() {
    const float v = getFloat(index);
    advance(4);
    return v;
}

double DataDec::getDouble() {
    const double v = getDouble(index);
    advance(8);
    return v;
}

// For a field that may be absent: when fewer than 8 bytes remain it returns def and, unlike
// getLong(), leaves the cursor where it was.
long long DataDec::getLongDefualt(int def) {
    if (!fits(index, 8))
        return def;
    return getLong();
}

// Byte count of a usable string field at off, or 0 when it is missing, empty, negative or
// runs past the end.
int DataDec::stringLengthAt(long long off) const {
    if (!fits(off, 4))
        return 0;
    const int n = ByteUtils::bytesToInt(buffer, static_cast<int>(off));
    // A stored length of 5 with only 3 bytes left gives 0; the string is not cut to what is there.
    return (n > 0 && fits(off + 4, n)) ? n : 0;
}

// Moves the cursor over one string field and returns its byte count (0 when unusable);
// start receives the offset of its first byte (meaningful only for a usable field, which lies
// inside the buffer, so the sum cannot overflow).
int DataDec::nextString(int& start) {
    const int n = stringLengthAt(index);
    start = n > 0 ? index + 4 : index;
    // An unusable field moves the cursor past its length alone, as there is no believable count of
    // bytes to pass over.
    advance(4);
    if (n > 0)
        advance(n);
    return n;
}

char* DataDec::getStr() {
    int start = 0;
    const int n = nextString(start);
    // An empty string and a broken one both come back as null.
    return n > 0 ? copyWithNul(buffer + start, n) : nullptr;
}

std::string DataDec::getString() {
    int start = 0;
    const int n = nextString(start);
    if (n <= 0)
        return {};
    const char* text = reinterpret_cast<const char*>(buffer + start);
    // Ends the text at the first NUL, though the cursor has passed the whole field.
    // getWholeString() keeps such bytes.
    return std::string(text, ::strnlen(text, static_cast<std::size_t>(n)));
}

std::string DataDec::getWholeString() {
    int start = 0;
    const int n = nextString(start);
    if (n <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(buffer + start), std::size_t(n));
}

int DataDec::getStr(char* dst, int dstSize) {
    int start = 0;
    const int n = nextString(start);
    if (dst == nullptr || dstSize <= 0)
        return 0;
    // One byte is reserved for the NUL: a 10-byte field read into dstSize 8 yields 7 bytes, and
    // the cursor still passes all 10.
    const int copied = std::min(n, dstSize - 1);
    if (copied > 0)
        std::memcpy(dst, buffer + start, static_cast<std::size_t>(copied));
    dst[copied] = '\0';
    return copied;
}

int DataDec::getInt(int off) const {
    return fits(off, 4) ? ByteUtils::bytesToInt(buffer, off) : 0;
}

long long DataDec::getLong(int off) const {
    return fits(off, 8) ? ByteUtils::bytesToLong(buffer, off) : 0;
}

int DataDec::getByte(int off) const {
    // Going through unsigned char gives 0 to 255, never a negative value.
    return fits(off, 1) ? static_cast<unsigned char>(buffer[off]) : 0;
}

char* DataDec::getStr(int off) const {
    const int n = stringLengthAt(off);
    return n > 0 ? copyWithNul(buffer + off + 4, n) : nullptr;
}

float DataDec::getFloat(int off) const {
    // Floats travel as integers in thousandths, so 1500 reads as 1.5; doubles use millionths of a
    // 64-bit value.
    return static_cast<float>(getInt(off) / 1000.0);
}

double DataDec::getDouble(int off) const {
    return static_cast<double>(getLong(off)) / 1000000.0;
}

// The copy carries no length and no NUL, and belongs to the caller, who frees it with delete[].
signed char* DataDec::getSurplusBytes() {
    if (index >= size)
        return nullptr;
    const int n = size - index;
    auto* out = new signed char[static_cast<std::size_t>(n)];
    std::memcpy(out, buffer + index, static_cast<std::size_t>(n));
    index = size;
    return out;
}

// dst must have room for everything from the cursor to the end. The result is the cursor, which
// equals size after a copy.
int DataDec::getSurplusBytes(signed char* dst) {
    if (dst != nullptr && index < size) {
        std::memcpy(dst, buffer + index, static_cast<std::size_t>(size - index));
        index = size;
    }
    return index;
}

// Counts from the end of the header, not from the cursor, so calling skip(4) twice leaves the
// cursor where one call does.
void DataDec::skip(int n) {
    setDataIndex(n);
}

void DataDec::setDataIndex(int n) {
    const long long target = 0LL + headerSize() + n;
    // A negative n can reach back into the header, but not before the buffer.
    index = static_cast<int>(std::clamp<long long>(target, 0, INT_MAX));
}

void DataDec::reset() {
    index = headerSize();
}

// Must run once per record: a second pass would change the clear bytes again.
void DataDec::decHeader() {
    const int end = std::min(size, headerSize());
    for (int i = 0; i < end; ++i)
        buffer[i] = unscrambled(buffer[i]);
}

void DataDec::decData() {
    if (size < headerSize())
        return;
    // The length is read from the header, so decHeader() has to come first or this would be a
    // scrambled number.
    const int n = getLength();
    if (n <= 0)
        return;
    // Limited to the bytes present: a length of 100 with 20 data bytes decodes 20. Bytes beyond
    // the stated length stay as they are.
    const int end = headerSize() + std::min(n, size - headerSize());
    for (int i = headerSize(); i < end; ++i)
        buffer[i] = unscrambled(buffer[i]);
}

void DataDec::decAllData() {
    decHeader();
    decData();
}
