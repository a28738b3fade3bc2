#pragma once

#include "net/Commands.h"

#include <QString>

#include <string>

// Writes one record (12-byte header, then big-endian typed fields) into a buffer owned by the
// caller. A field that does not fit before `capacity` is dropped whole and the cursor stays,
// so a later, smaller field may still be written; callers that need every field size the
// buffer first. Nothing is ever written outside [0, capacity).
class DataEnc {
public:
    DataEnc();
    DataEnc(signed char* buf, int capacity);
    // Attaches a buffer (not owned) and starts a new record. A null buffer or a negative
    // capacity is taken as capacity 0.
    void setData(signed char* buf, int capacity);

    static constexpr int headerSize() { return RECORD_HEADER_SIZE; }

    // Header writes; each needs the whole header field inside the capacity.
    DataEnc& setCmd(int cmd);
    // Only byte 0 of the command field; bytes 1 to 3 keep whatever the buffer held.
    DataEnc& setByteCmd(signed char cmd);
    DataEnc& setCount(int count);
    DataEnc& setLength(int length);

    // Appends at the cursor.
    DataEnc& putInt(int v);
    DataEnc& putLong(long long v);
    DataEnc& putByte(signed char v);
    DataEnc& putBool(bool v);
    // Stored as value x 1000 (float) or x 1,000,000 (double), truncated toward zero.
    // Out-of-range products saturate at the limits of the integer field and NaN is stored
    // as 0.
    DataEnc& putFloat(float v);
    DataEnc& putDouble(double v);
    // Length prefix plus bytes, or nothing at all. A null pointer or a negative length is
    // written as the empty string.
    DataEnc& putStr(const char* s, int len);
    DataEnc& putStr(const char* s);
    DataEnc& putString(const std::string& s);
    DataEnc& putString(const QString& s); // as UTF-8

    // Writes at an absolute offset (header included) when the value fits; the cursor stays.
    DataEnc& putInt(int v, int off);
    DataEnc& putLong(long long v, int off);
    DataEnc& putByte(signed char v, int off);
    DataEnc& putFloat(float v, int off);
    DataEnc& putDouble(double v, int off);
    DataEnc& putStr(const char* s, int len, int off);

    int getDataIndex() const { return index - headerSize(); }
    // Declares that n data bytes were written straight into the buffer. The cursor is kept
    // within the capacity, so getData() and encData() never reach past the buffer.
    void setDataIndex(int n);
    // Starts the next record in the same buffer; the header bytes stay as they are.
    void reset();
    // Total record length, header included.
    int getDataLen() const { return index; }
    // Fills in the length field and returns the buffer, ready to be sent in clear.
    signed char* getData();
    // Fills in the length field and scrambles the record in place for a datagram, once:
    // further calls (until reset() or setData()) return the buffer unchanged.
    signed char* encData();
    signed char* getBuffer() const { return buffer; }

private:
    bool fits(long long off, long long width) const;
    void writeLength();

    signed char* buffer = nullptr;
    int index = headerSize();
    int capacity = 0;
    bool encoded = false;
};
