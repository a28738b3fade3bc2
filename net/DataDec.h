#pragma once

#include "net/Commands.h"

#include <cstddef>
#include <string>

// Reads one record from a buffer owned by the caller. The bytes usually come straight from
// the network, so every read is checked against `size`: a field that is not wholly inside
// the buffer reads as 0, false or null, and length fields (which a peer may set to anything,
// negative included) never lead outside [0, size).
class DataDec {
public:
    DataDec();
    DataDec(signed char* buf, int size);
    // Attaches a buffer (not owned); the cursor goes to the first data byte. A null buffer or
    // a negative size is taken as size 0.
    void setData(signed char* buf, int size);

    static constexpr int headerSize() { return RECORD_HEADER_SIZE; }

    // Header fields; 0 when the buffer is too short to hold them.
    int getCmd() const;
    int getCount() const;
    int getLength() const;
    // Byte 0 alone, 0..255, as used by chunk records.
    int getByteCmd() const;

    // Read at the cursor and advance by the field's width even when the field is incomplete
    // (the result is then 0, false or 0.0), so the positions of later fields stay fixed.
    int getInt();
    long long getLong();
    int getByte(); // 0..255
    bool getBool();
    float getFloat();
    double getDouble();
    // Reads a long when 8 bytes remain; otherwise returns def and leaves the cursor alone,
    // so an optional trailing field can be probed.
    long long getLongDefualt(int def);

    // A string field as a NUL-terminated copy allocated with new[]; the caller owns it and
    // releases it with delete[] (best: wrap it in std::unique_ptr<char[]> at once). Null
    // for a missing, empty or negative-length string, or one whose bytes run past the end;
    // the cursor then moves over the 4-byte length only, otherwise over length and bytes.
    // New code should prefer getString().
    char* getStr();
    // Same cursor rules; the text up to the first NUL byte, empty on the failures above.
    std::string getString();
    // The whole string as it was sent, NULs and all: for a name, where a text cut at its first
    // NUL would be another name than the one sent.
    std::string getWholeString();
    // Same cursor rules; copies at most dstSize - 1 bytes and a NUL into dst and returns the
    // number of bytes copied (0 on failure, with dst emptied when dstSize > 0).
    int getStr(char* dst, int dstSize);
    template <std::size_t N> int getStr(char (&dst)[N]) {
        static_assert(N > 0 && N <= 0x7FFFFFFF, "destination size must fit an int");
        return getStr(dst, static_cast<int>(N));
    }

    // Reads at an absolute offset (header included) without moving the cursor; 0 or null
    // when out of range. getStr(off) allocates like getStr().
    int getInt(int off) const;
    long long getLong(int off) const;
    int getByte(int off) const; // 0..255
    char* getStr(int off) const;
    float getFloat(int off) const;
    double getDouble(int off) const;

    // The rest of the buffer, from the cursor to `size`, as a copy allocated with new[] (the
    // caller owns it; null when nothing remains); the cursor moves to the end.
    signed char* getSurplusBytes();
    // Copies the rest into dst, which must hold size - getDataIndex() - 12 bytes (never more
    // than the attached size); returns the new cursor.
    int getSurplusBytes(signed char* dst);

    // Both put the cursor at data offset n; the cursor never goes below the buffer's start.
    void skip(int n);
    void setDataIndex(int n);
    void reset();
    int getDataIndex() const { return index - headerSize(); }
    signed char* getBuffer() const { return buffer; }

    // Undo the datagram scramble in place: the header, then the data bytes that its (now
    // clear) length announces, never past `size`.
    void decHeader();
    void decData();
    void decAllData();

private:
    bool fits(long long off, long long width) const;
    void advance(int width);
    int stringLengthAt(long long off) const;
    int nextString(int& start);

    signed char* buffer = nullptr;
    int index = headerSize();
    int size = 0;
};
