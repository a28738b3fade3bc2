/*
 * Fixes the byte format of records and checks that reading and writing stay inside their buffers.
 * A record is a 12-byte header of command, count and length, each a big-endian int, followed by
 * data fields that a cursor walks through. DataEnc fills a buffer supplied by the caller;
 * getData() stores the length, and encData() does so and scrambles the record. DataDec takes
 * received bytes, which decAllData() unscrambles in place before the fields are read in the order
 * they were written. Expected bytes are written out by hand, so that a mistake shared by encoder
 * and decoder still shows.
 */
#include "base/ByteUtils.h"
#include "net/Commands.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"

#include <gtest/gtest.h>

#include <QString>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<signed char>;

constexpr signed char kFill = 0x77; // marks bytes that nothing should have written

// Taking ints lets the tables list values such as 0xFF, which would be a narrowing error in a
// braced list of signed char; the cast turns it into -1.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<signed char>(v));
    return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A clear header: command, count and length, written out by hand.
Bytes header(std::initializer_list<int> raw) {
    return bytes(raw);
}

// The record scramble as the protocol defines it, written independently of the codec.
signed char scrambleByte(signed char b) {
    // The subtraction is done modulo 256, so 0x00 becomes 0xFF before the XOR. Undoing it takes
    // the reverse order: XOR first, then add 1.
    const auto less = static_cast<unsigned char>(static_cast<unsigned char>(b) - 1);
    return static_cast<signed char>(less ^ RECORD_SCRAMBLE_KEY);
}

// The layout of one record with every field kind, byte by byte.
const Bytes kLayoutRecord = bytes({
    0x00, 0x00, 0x03, 0xEC,                         // command 1004
    0x00, 0x00, 0x00, 0x02,                         // count 2
    0x00, 0x00, 0x00, 0x32,                         // length 50
    0x01, 0x02, 0x03, 0x04,                         // int 0x01020304
    0xFF, 0xFF, 0xFF, 0xFE,                         // int -2
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, // long 0x0102030405060708
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xD4, // long -300
    0xFF,                                           // byte -1
    0x01, 0x00,                                     // bool true, bool false
    0x00, 0x00, 0x05, 0xDC,                         // float 1.5 -> 1500
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x2F, 0x70, // double -0.25 -> -250000
    0x00, 0x00, 0x00, 0x03, 0x68, 0xC3, 0xA9,       // string "hé"
    0x00, 0x00, 0x00, 0x00,                         // empty string
});
} // namespace

// ---------------------------------------------------------------------------------------------
// Encoder

TEST(DataEnc, EmptyRecordIsTwelveBytesWithZeroLength) {
    // getDataLen() counts the header and getDataIndex() does not, hence 12 and 0 for the same
    // record. Byte 12 must keep its fill, because an empty record has no data.
    Bytes buf(32, kFill);
    DataEnc enc(buf.data(), int(buf.size()));
    enc.setCmd(CMD_ONLINE).setCount(0);
    EXPECT_EQ(enc.getData(), buf.data());
    EXPECT_EQ(enc.getDataLen(), 12);
    EXPECT_EQ(enc.getDataIndex(), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 12),
              bytes({0x00, 0x00, 0x03, 0xEA, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(buf[12], kFill);
}

TEST(DataEnc, WritesBigEndianLayout) {
    // The 8 spare bytes keep their fill unless a write runs past the record.
    Bytes buf(kLayoutRecord.size() + 8, kFill);
    DataEnc enc(buf.data(), int(buf.size()));
    enc.putInt(0x01020304).putInt(-2).putLong(0x0102030405060708LL).putLong(-300);
    enc.putByte(-1).putBool(true).putBool(false).putFloat(1.5f).putDouble(-0.25);
    enc.putString(QString::fromUtf8("h\xC3\xA9")).putStr("");
    // Header fields have fixed places, so they can be set after the data without moving the
    // cursor.
    enc.setCount(2).setCmd(CMD_TEXT);
    // Called for its effect: it stores the data length, here 50, at offset 8.
    enc.getData();
    ASSERT_EQ(enc.getDataLen(), int(kLayoutRecord.size()));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + enc.getDataLen()), kLayoutRecord);
    EXPECT_EQ(Bytes(buf.begin() + enc.getDataLen(), buf.end()), Bytes(8, kFill));
}

// A string is a 4-byte length and then its bytes without a terminator, so each overload moves the
// cursor by 4 + 2 = 6. The explicit length cuts "okay" down to "ok".
TEST(DataEnc, StringOverloadsAgree) {
    const Bytes expected = bytes({0, 0, 0, 2, 'o', 'k'});
    const std::vector<std::function<void(DataEnc&)>> writers = {
        [](DataEnc& e) { e.putStr("ok"); },
        [](DataEnc& e) { e.putStr("okay", 2); },
        [](DataEnc& e) { e.putString(std::string("ok")); },
        [](DataEnc& e) { e.putString(QStringLiteral("ok")); },
    };
    for (size_t i = 0; i < writers.size(); ++i) {
        Bytes buf(24, kFill);
        DataEnc enc(buf.data(), int(buf.size()));
        writers[i](enc);
        EXPECT_EQ(enc.getDataIndex(), 6) << "writer " << i;
        EXPECT_EQ(Bytes(buf.begin() + 12, buf.begin() + 18), expected) << "writer " << i;
    }
}

// Each call writes a zero length of 4 bytes and no text, so three calls move the cursor to 12 and
// fill the buffer exactly. The fields must be present, or a reader would take the next field for
// the string.
TEST(DataEnc, NullOrNegativeLengthStringIsWrittenEmpty) {
    Bytes buf(24, kFill);
    DataEnc enc(buf.data(), int(buf.size()));
    enc.putStr(nullptr).putStr("abc", -4).putStr(nullptr, 3);
    EXPECT_EQ(enc.getDataIndex(), 12);
    EXPECT_EQ(Bytes(buf.begin() + 12, buf.end()), Bytes(12, 0));
}

// The width is the encoded size. For strings it includes the 4-byte length and counts UTF-8 bytes,
// so the single character of the QString case takes 4 + 2 = 6.
struct PutCase {
    const char* name;
    int width;
    std::function<void(DataEnc&)> put;
};

// A field one byte too large for the rest of the buffer writes nothing and keeps the cursor;
// with exactly enough room it is written whole.
TEST(DataEnc, PutWritesOnlyWhenTheWholeFieldFits) {
    const std::vector<PutCase> cases = {
        {"int", 4, [](DataEnc& e) { e.putInt(-1); }},
        {"long", 8, [](DataEnc& e) { e.putLong(-1); }},
        {"byte", 1, [](DataEnc& e) { e.putByte(-1); }},
        {"bool", 1, [](DataEnc& e) { e.putBool(true); }},
        {"float", 4, [](DataEnc& e) { e.putFloat(-1.0f); }},
        {"double", 8, [](DataEnc& e) { e.putDouble(-1.0); }},
        {"str+len", 7, [](DataEnc& e) { e.putStr("abcdef", 3); }},
        {"str", 7, [](DataEnc& e) { e.putStr("abc"); }},
        {"std::string", 7, [](DataEnc& e) { e.putString(std::string("abc")); }},
        {"QString", 6, [](DataEnc& e) { e.putString(QString::fromUtf8("\xC3\xA9")); }},
        {"empty string", 4, [](DataEnc& e) { e.putStr(""); }},
    };
    for (const PutCase& c : cases) {
        for (int room : {c.width - 1, c.width}) {
            Bytes buf(40, kFill);
            // The encoder is told of a capacity of 12 + room while the buffer really has 40 bytes,
            // so a write beyond the stated capacity shows up as a changed fill byte.
            DataEnc enc(buf.data(), 12 + room);
            c.put(enc);
            const bool fits = room == c.width;
            EXPECT_EQ(enc.getDataIndex(), fits ? c.width : 0) << c.name << " room " << room;
            const int untouched = fits ? 12 + c.width : 12;
            EXPECT_EQ(Bytes(buf.begin() + untouched, buf.end()), Bytes(40 - untouched, kFill))
                << c.name << " room " << room;
        }
    }
}

TEST(DataEnc, RejectedFieldLeavesRoomForASmallerOne) {
    Bytes buf(32, kFill);
    DataEnc enc(buf.data(), 12 + 6);
    enc.putString(std::string("abcd")); // needs 8
    enc.putLong(1);                     // needs 8
    enc.putInt(0x0A0B0C0D);             // fits
    enc.putStr("x");                    // needs 5, only 2 left
    enc.putByte(1).putBool(true);       // fill the last two bytes
    enc.putByte(9);                     // full
    EXPECT_EQ(enc.getDataIndex(), 6);
    // Seven bytes are compared although the capacity ends after six, so the last one shows that
    // nothing was written past it.
    EXPECT_EQ(Bytes(buf.begin() + 12, buf.begin() + 19),
              bytes({0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x01, kFill}));
}

// An explicit offset counts from the start of the buffer, header included, unlike the cursor,
// which counts from byte 12. An int at 16 ends exactly at 20 and fits.
TEST(DataEnc, OffsetWritesKeepTheCursorAndStayInBounds) {
    auto buf = std::make_unique<signed char[]>(20); // exact size: the sanitizer guards the end
    std::memset(buf.get(), kFill, 20);
    DataEnc enc(buf.get(), 20);
    enc.putInt(0x11223344, 16).putByte(5, 0).putStr("ab", 2, 4);
    EXPECT_EQ(enc.getDataIndex(), 0);
    EXPECT_EQ(Bytes(buf.get(), buf.get() + 20),
              bytes({5,     kFill, kFill, kFill, 0,     0,     0,    2,    'a',  'b',
                     kFill, kFill, kFill, kFill, kFill, kFill, 0x11, 0x22, 0x33, 0x44}));
    const Bytes before(buf.get(), buf.get() + 20);
    // Each of these must be dropped whole: an int at 17 would end at 21, and a string of 3 at 14
    // needs 7 bytes and would end there too. With offsets near INT_MAX, adding the width would
    // overflow an int, so the bounds check must not depend on that sum.
    enc.putInt(1, 17).putLong(1, 13).putByte(1, 20).putByte(1, -1).putInt(1, INT_MAX);
    enc.putFloat(1.0f, 17).putDouble(1.0, 13).putStr("abc", 3, 14).putStr("a", INT_MAX, 0);
    enc.putLong(1, INT_MAX - 2).putStr("abc", 3, INT_MAX - 3);
    EXPECT_EQ(Bytes(buf.get(), buf.get() + 20), before);
}

// The count occupies bytes 4 to 7 and needs a capacity of 8, so with 7 it is left out entirely,
// not written in part. The length at 8 to 11 is skipped as well, also when getData() tries to
// store it.
TEST(DataEnc, HeaderWritesNeedTheirFieldInsideTheCapacity) {
    Bytes buf(16, kFill);
    DataEnc enc(buf.data(), 7); // room for the command, not for the whole count
    enc.setCmd(CMD_SCAN).setCount(5).setLength(9);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 12),
              bytes({0, 0, 0x03, 0xE9, kFill, kFill, kFill, kFill, kFill, kFill, kFill, kFill}));
    enc.getData();
    EXPECT_EQ(buf[8], kFill);
}

// A byte command replaces byte 0 and leaves the other three bytes of the command field as they
// were. A capacity of 0 blocks both setters even though the pointer is valid.
TEST(DataEnc, ByteCommandLeavesTheRestOfTheCommandField) {
    Bytes buf = bytes({0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0});
    DataEnc enc(buf.data(), int(buf.size()));
    enc.setByteCmd(CHUNK_END_FAIL);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), bytes({0x03, 0x22, 0x33, 0x44}));
    DataEnc none(buf.data(), 0);
    none.setByteCmd(CHUNK_DATA).setCmd(CMD_SCAN);
    EXPECT_EQ(buf[0], 0x03);
}

// Code that fills the data area directly uses setDataIndex() to say how much it wrote. The value
// is clamped to the room after the header, here 20 - 12 = 8, so 1000 and INT_MAX both give a
// length of 20, and a negative value becomes 0.
TEST(DataEnc, DataIndexDeclaresDirectWritesWithinCapacity) {
    auto buf = std::make_unique<signed char[]>(20);
    std::memset(buf.get(), 0, 20);
    DataEnc enc(buf.get(), 20);
    enc.setDataIndex(5);
    EXPECT_EQ(enc.getDataIndex(), 5);
    EXPECT_EQ(enc.getDataLen(), 17);
    enc.putInt(1); // would end at 21
    EXPECT_EQ(enc.getDataIndex(), 5);
    enc.setDataIndex(1000);
    EXPECT_EQ(enc.getDataLen(), 20);
    enc.setDataIndex(INT_MAX);
    EXPECT_EQ(enc.getDataLen(), 20);
    enc.encData(); // scrambles exactly the 20 bytes, the sanitizer checks the rest
    enc.setDataIndex(-3);
    EXPECT_EQ(enc.getDataIndex(), 0);
}

// The command written before reset() survives, while the cursor returns to 0. The stored length is
// then 4 for the new int alone and does not include the 8 bytes of the discarded long.
TEST(DataEnc, ResetRestartsDataButKeepsHeader) {
    Bytes buf(24, 0);
    DataEnc enc(buf.data(), int(buf.size()));
    enc.setCmd(CMD_MEDIA_QUERY).putLong(7);
    enc.reset();
    EXPECT_EQ(enc.getDataIndex(), 0);
    enc.putInt(3);
    enc.getData();
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16),
              bytes({0, 0, 0x04, 0x52, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 3}));
}

// Without a buffer the setters and puts do nothing, can still be chained, and leave the cursor at
// 0. A null pointer counts as no buffer whatever capacity comes with it.
TEST(DataEnc, WithoutBufferWritesNothing) {
    DataEnc enc;
    enc.setCmd(1).setByteCmd(1).setCount(1).setLength(1).putInt(1).putLong(1).putByte(1);
    enc.putStr("abc").putString(QStringLiteral("x")).putInt(1, 0).setDataIndex(10);
    EXPECT_EQ(enc.getBuffer(), nullptr);
    EXPECT_EQ(enc.getData(), nullptr);
    EXPECT_EQ(enc.encData(), nullptr);
    EXPECT_EQ(enc.getDataIndex(), 0);
    DataEnc nullWithCapacity(nullptr, 100);
    nullWithCapacity.putInt(1);
    EXPECT_EQ(nullWithCapacity.getDataIndex(), 0);
}

// ---------------------------------------------------------------------------------------------
// Fixed-point fields

struct FloatCase {
    float value;
    int stored;
};

// The value times 1000 is cut toward zero: -0.0015 gives -1.5 and is stored as -1. Results outside
// the int range are held at its ends and NaN becomes 0. The encoder has to handle these before
// converting, since C++ leaves such a conversion undefined.
TEST(DataEnc, FloatIsThousandthsTruncatedTowardZero) {
    const float inf = std::numeric_limits<float>::infinity();
    // 2.3f is really 2.2999999523; the product is rounded to float before truncation, so the
    // field carries the 2300 that the writer meant.
    const std::vector<FloatCase> cases = {
        {1.5f, 1500},       {-0.0015f, -1}, {0.0015f, 1},    {0.0009f, 0},        {-0.0009f, 0},
        {-0.0f, 0},         {-2.5f, -2500}, {2.3f, 2300},    {1000.25f, 1000250}, {3.0e9f, INT_MAX},
        {-3.0e9f, INT_MIN}, {inf, INT_MAX}, {-inf, INT_MIN}, {std::nanf(""), 0},
    };
    for (const FloatCase& c : cases) {
        Bytes buf(16, 0);
        DataEnc(buf.data(), 16).putFloat(c.value);
        EXPECT_EQ(ByteUtils::bytesToInt(buf.data(), 12), c.stored) << c.value;
        Bytes at(8, 0);
        // An offset write needs no room for a header: 2 + 4 = 6 fits in these 8 bytes.
        DataEnc(at.data(), 8).putFloat(c.value, 2);
        EXPECT_EQ(ByteUtils::bytesToInt(at.data(), 2), c.stored) << c.value << " at offset";
    }
}

struct DoubleCase {
    double value;
    long long stored;
};

// The factor is 1000000, stored as a long. 9.3e12 becomes 9.3e18, just above the largest long long
// of about 9.22e18, and is therefore held at LLONG_MAX.
TEST(DataEnc, DoubleIsMillionthsTruncatedTowardZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<DoubleCase> cases = {
        {2.0000004, 2000000}, {-2.0000004, -2000000}, {1.5, 1500000},       {-0.0000015, -1},
        {0.0000009, 0},       {9.3e12, LLONG_MAX},    {-9.3e12, LLONG_MIN}, {1e300, LLONG_MAX},
        {-inf, LLONG_MIN},    {std::nan(""), 0},
    };
    for (const DoubleCase& c : cases) {
        Bytes buf(20, 0);
        DataEnc(buf.data(), 20).putDouble(c.value);
        EXPECT_EQ(ByteUtils::bytesToLong(buf.data(), 12), c.stored) << c.value;
    }
}

TEST(DataDec, FixedPointFieldsReadBackAsQuotients) {
    Bytes buf = concat(header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24}),
                       bytes({0x00, 0x00, 0x05, 0xDC,                            // 1500
                              0xFF, 0xFF, 0xFF, 0xFF,                            // -1
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x84, 0x80,    // 2000000
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x2F, 0x70})); // -250000
    DataDec dec(buf.data(), int(buf.size()));
    EXPECT_FLOAT_EQ(dec.getFloat(), 1.5f);
    EXPECT_FLOAT_EQ(dec.getFloat(), -0.001f);
    EXPECT_DOUBLE_EQ(dec.getDouble(), 2.0);
    EXPECT_DOUBLE_EQ(dec.getDouble(), -0.25);
    // The offsets count from the start of the buffer: the first float is at 12 and the first
    // double at 12 + 4 + 4 = 20. The two reads after these start at the end of the data and give
    // zero.
    EXPECT_FLOAT_EQ(dec.getFloat(12), 1.5f);
    EXPECT_DOUBLE_EQ(dec.getDouble(20), 2.0);
    EXPECT_EQ(dec.getFloat(), 0.0f);
    EXPECT_EQ(dec.getDouble(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Decoder

TEST(DataDec, ReadsHandWrittenLayout) {
    Bytes buf = kLayoutRecord;
    DataDec dec(buf.data(), int(buf.size()));
    EXPECT_EQ(dec.getCmd(), CMD_TEXT);
    EXPECT_EQ(dec.getCount(), 2);
    EXPECT_EQ(dec.getLength(), 50);
    EXPECT_EQ(dec.getInt(), 0x01020304);
    EXPECT_EQ(dec.getInt(), -2);
    EXPECT_EQ(dec.getLong(), 0x0102030405060708LL);
    EXPECT_EQ(dec.getLong(), -300);
    // getByte() returns the byte unsigned, so the -1 that was written reads back as 255. A caller
    // that needs the sign has to cast.
    EXPECT_EQ(dec.getByte(), 255);
    EXPECT_TRUE(dec.getBool());
    EXPECT_FALSE(dec.getBool());
    EXPECT_FLOAT_EQ(dec.getFloat(), 1.5f);
    EXPECT_DOUBLE_EQ(dec.getDouble(), -0.25);
    EXPECT_EQ(dec.getString(), "h\xC3\xA9");
    EXPECT_EQ(dec.getStr(), nullptr); // the empty string
    EXPECT_EQ(dec.getDataIndex(), 50);
    EXPECT_EQ(dec.getInt(12), 0x01020304);
    EXPECT_EQ(dec.getLong(20), 0x0102030405060708LL);
    EXPECT_EQ(dec.getByte(36), 255);
    // The string starts at data index 39, which is offset 12 + 39 = 51. The returned array belongs
    // to the caller, hence the unique_ptr.
    std::unique_ptr<char[]> s(dec.getStr(51));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s.get(), "h\xC3\xA9");
}

// The extreme values must survive both directions, since a sign error in the byte shifts would
// show here. The length is 4 + 8 + (4 + 4) + 1 + 4 = 25.
TEST(DataDec, EncoderOutputRoundTrips) {
    Bytes buf(64, 0);
    DataEnc enc(buf.data(), int(buf.size()));
    enc.putInt(INT_MIN).putLong(LLONG_MIN).putStr("kzjw").putByte(-128).putInt(INT_MAX);
    enc.setCmd(CMD_FILE_OFFER).setCount(3);
    DataDec dec(enc.getData(), enc.getDataLen());
    EXPECT_EQ(dec.getCmd(), CMD_FILE_OFFER);
    EXPECT_EQ(dec.getCount(), 3);
    EXPECT_EQ(dec.getLength(), 25);
    EXPECT_EQ(dec.getInt(), INT_MIN);
    EXPECT_EQ(dec.getLong(), LLONG_MIN);
    EXPECT_EQ(dec.getString(), "kzjw");
    EXPECT_EQ(dec.getByte(), 128);
    EXPECT_EQ(dec.getInt(), INT_MAX);
}

// Header fields of a buffer cut short after `size` bytes; the bytes live on the heap in exactly
// that size so that any read beyond it is caught by the sanitizer.
TEST(DataDec, HeaderReadsOnShortBuffers) {
    const Bytes full = bytes({0x81, 0x00, 0x03, 0xE9, 0, 0, 0, 5, 0, 0, 0, 7});
    for (int size = 0; size <= 12; ++size) {
        auto buf = std::make_unique<signed char[]>(size_t(size) + (size == 0));
        std::memcpy(buf.get(), full.data(), size_t(size));
        DataDec dec(buf.get(), size);
        EXPECT_EQ(dec.getByteCmd(), size >= 1 ? 0x81 : 0) << size;
        // A header field is read when all of its 4 bytes are present and is 0 otherwise, so the
        // command appears at size 4, the count at 8 and the length at 12. The top bit of
        // 0x810003E9 is set, which makes the int negative, while the byte command stays 0x81.
        EXPECT_EQ(dec.getCmd(), size >= 4 ? -2130705431 : 0) << size;
        EXPECT_EQ(dec.getCount(), size >= 8 ? 5 : 0) << size;
        EXPECT_EQ(dec.getLength(), size >= 12 ? 7 : 0) << size;
        EXPECT_EQ(dec.getInt(), 0) << size;
        dec.decAllData();
    }
}

// A number that does not fit reads as 0 but still moves the cursor by its full width: the int at
// index 2 leads to 6 and the long to 14. The reads by offset also need the whole field inside the
// 15 bytes, so a long at 10, ending at 18, is 0.
TEST(DataDec, ReadsPastTheEndYieldZeroAndStillAdvance) {
    Bytes buf = concat(header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}), bytes({0x80, 0x00, 0x01}));
    DataDec dec(buf.data(), int(buf.size()));
    EXPECT_TRUE(dec.getBool()); // any non-zero byte
    EXPECT_FALSE(dec.getBool());
    EXPECT_EQ(dec.getInt(), 0); // only one byte left
    EXPECT_EQ(dec.getDataIndex(), 6);
    EXPECT_EQ(dec.getLong(), 0);
    EXPECT_EQ(dec.getDataIndex(), 14);
    EXPECT_EQ(dec.getByte(), 0);
    EXPECT_FALSE(dec.getBool());
    EXPECT_EQ(dec.getDataIndex(), 16);
    EXPECT_EQ(dec.getInt(-1), 0);
    EXPECT_EQ(dec.getLong(10), 0);
    EXPECT_EQ(dec.getByte(15), 0);
    EXPECT_EQ(dec.getByte(14), 1);
}

struct StrCase {
    const char* name;
    Bytes data;              // data after the header
    const char* text;        // expected text, or null
    int after;               // data index after reading the field
    std::optional<int> next; // the int that follows, when there is one
};

// A string whose length is negative or larger than the remaining bytes gives no text and consumes
// just its 4-byte length. In the case that is one byte short, the next int is therefore made of
// the letters themselves, 0x61626364. An empty string is reported like a missing one.
TEST(DataDec, StringFieldsAndTheirFailures) {
    const std::vector<StrCase> cases = {
        {"plain", bytes({0, 0, 0, 2, 'h', 'i', 0, 0, 0, 42}), "hi", 6, 42},
        {"zero length", bytes({0, 0, 0, 0, 0, 0, 0, 42}), nullptr, 4, 42},
        {"negative length", bytes({0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0, 42}), nullptr, 4, 42},
        {"most negative", bytes({0x80, 0, 0, 0, 0, 0, 0, 42}), nullptr, 4, 42},
        {"huge length", bytes({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 42}), nullptr, 4, 42},
        {"one byte short", bytes({0, 0, 0, 5, 'a', 'b', 'c', 'd'}), nullptr, 4, 0x61626364},
        {"length cut", bytes({0, 0, 1}), nullptr, 4, std::nullopt},
        {"nothing left", bytes({}), nullptr, 4, std::nullopt},
        {"inner NUL", bytes({0, 0, 0, 3, 'a', 0, 'b', 0, 0, 0, 42}), "a", 7, 42},
    };
    for (const StrCase& c : cases) {
        const Bytes clear =
            concat(header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, int(c.data.size())}), c.data);
        const size_t size = clear.size();
        // The three ways of reading a string, as a new array, as std::string and into a fixed
        // buffer, must agree on text and cursor.
        for (int variant = 0; variant < 3; ++variant) {
            auto buf = std::make_unique<signed char[]>(size);
            std::memcpy(buf.get(), clear.data(), size);
            DataDec dec(buf.get(), int(size));
            std::string got;
            bool present = false;
            if (variant == 0) {
                std::unique_ptr<char[]> s(dec.getStr());
                present = s != nullptr;
                got = present ? s.get() : "";
            } else if (variant == 1) {
                got = dec.getString();
                present = !got.empty();
            } else {
                char dst[16];
                // The array starts uninitialised and is read as text on the next line, so getStr()
                // has to terminate it even when it returns 0.
                present = dec.getStr(dst) > 0;
                got = dst;
            }
            EXPECT_EQ(present, c.text != nullptr) << c.name << " variant " << variant;
            EXPECT_EQ(got, c.text ? c.text : "") << c.name << " variant " << variant;
            EXPECT_EQ(dec.getDataIndex(), c.after) << c.name << " variant " << variant;
            if (c.next) {
                EXPECT_EQ(dec.getInt(), *c.next) << c.name << " variant " << variant;
            }
            // Reads the same field by offset, which works wherever the cursor now stands.
            std::unique_ptr<char[]> at(dec.getStr(12));
            EXPECT_EQ(at != nullptr, c.text != nullptr) << c.name << " at offset";
        }
        // The whole string keeps what follows a NUL, and moves the cursor alike.
        auto buf = std::make_unique<signed char[]>(size);
        std::memcpy(buf.get(), clear.data(), size);
        DataDec dec(buf.get(), int(size));
        const std::string whole = dec.getWholeString();
        EXPECT_EQ(whole, std::string(c.name) == "inner NUL" ? std::string("a\0b", 3)
                                                            : std::string(c.text ? c.text : ""))
            << c.name;
        EXPECT_EQ(dec.getDataIndex(), c.after) << c.name;
    }
}

// A 3-byte target holds "he" and the terminator, so 2 is returned. The cursor still passes the
// whole field of 4 + 5 = 9 bytes; otherwise the next int would be read from the middle of the
// text. A null target also skips the field and returns 0.
TEST(DataDec, StringIntoSmallBufferIsTruncatedAndCursorSkipsWholeField) {
    Bytes buf = concat(header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13}),
                       bytes({0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 42}));
    DataDec dec(buf.data(), int(buf.size()));
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(dec.getStr(small), 2);
    EXPECT_STREQ(small, "he");
    EXPECT_EQ(dec.getInt(), 42);
    dec.reset();
    EXPECT_EQ(dec.getStr(nullptr, 10), 0);
    EXPECT_EQ(dec.getDataIndex(), 9);
}

TEST(DataDec, StringAtOffsetOutOfRangeIsNull) {
    Bytes buf = concat(header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}), bytes({0, 0, 0, 2, 'o', 'k'}));
    DataDec dec(buf.data(), int(buf.size()));
    // At 13 the length is made of the bytes 0, 0, 2 and 'o', which is 623 and far more than what
    // is left. At 18 there is no length to read, and near INT_MAX adding its 4 bytes would
    // overflow.
    for (int off : {-4, 13, 14, 18, INT_MAX - 3, INT_MAX, INT_MIN}) {
        std::unique_ptr<char[]> s(dec.getStr(off));
        EXPECT_EQ(s, nullptr) << off;
    }
    std::unique_ptr<char[]> ok(dec.getStr(12));
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(ok.get(), "ok");
    EXPECT_EQ(dec.getDataIndex(), 0);
}

// Unlike getLong(), this read leaves the cursor in place when fewer than 8 bytes remain and
// returns the given default. After the first long 4 bytes are left, so the probe fails and the int
// 9 can still be read from the same place.
TEST(DataDec, LongWithDefaultProbesOptionalTrailingField) {
    Bytes buf = concat(header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12}),
                       bytes({0, 0, 0, 0, 0, 0, 0x30, 0x39, 0, 0, 0, 9}));
    DataDec dec(buf.data(), int(buf.size()));
    EXPECT_EQ(dec.getLongDefualt(-1), 12345);
    EXPECT_EQ(dec.getDataIndex(), 8);
    EXPECT_EQ(dec.getLongDefualt(-1), -1);
    EXPECT_EQ(dec.getDataIndex(), 8);
    EXPECT_EQ(dec.getLongDefualt(INT_MIN), -2147483648LL);
    EXPECT_EQ(dec.getInt(), 9);
    EXPECT_EQ(dec.getLongDefualt(-1), -1);
    EXPECT_EQ(dec.getDataIndex(), 12);
}

TEST(DataDec, SurplusBytesTakeTheRest) {
    Bytes buf = concat(header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}), bytes({1, 2, 3}));
    DataDec dec(buf.data(), int(buf.size()));
    dec.getByte();
    std::unique_ptr<signed char[]> rest(dec.getSurplusBytes());
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(Bytes(rest.get(), rest.get() + 2), bytes({2, 3}));
    EXPECT_EQ(dec.getDataIndex(), 3);
    EXPECT_EQ(std::unique_ptr<signed char[]>(dec.getSurplusBytes()), nullptr);

    // skip() counts from the start of the data, not from the current place, so this goes back to
    // index 1 and the same two bytes come out again.
    dec.skip(1);
    Bytes dst(4, kFill);
    // This overload returns the end position counted from the start of the buffer, 12 + 1 + 2 =
    // 15, not the number of bytes copied. It takes no capacity, so the target must have room for
    // the whole rest. With the cursor past the end it copies nothing and returns 12 + 40 = 52.
    EXPECT_EQ(dec.getSurplusBytes(dst.data()), 15);
    EXPECT_EQ(dst, bytes({2, 3, kFill, kFill}));
    dec.skip(40); // past the end: nothing to copy
    EXPECT_EQ(std::unique_ptr<signed char[]>(dec.getSurplusBytes()), nullptr);
    EXPECT_EQ(dec.getSurplusBytes(dst.data()), 52);
}

// The lowest position is the start of the buffer, which is data index -12, so the header can be
// read with the ordinary field calls. At the other end the position stops at INT_MAX: moving on by
// 8 for the long or 4 for the string would overflow.
TEST(DataDec, CursorPositioningIsClampedAndSaturates) {
    Bytes buf = header({0, 0, 0x07, 0xD0, 0, 0, 0, 0, 0, 0, 0, 0});
    DataDec dec(buf.data(), int(buf.size()));
    dec.skip(-1000); // never before the buffer: lands on the command field
    EXPECT_EQ(dec.getDataIndex(), -12);
    EXPECT_EQ(dec.getInt(), CMD_OPEN_FILES);
    dec.setDataIndex(INT_MAX);
    EXPECT_EQ(dec.getDataIndex(), INT_MAX - 12);
    EXPECT_EQ(dec.getLong(), 0);
    EXPECT_EQ(std::unique_ptr<char[]>(dec.getStr()), nullptr);
    EXPECT_EQ(dec.getDataIndex(), INT_MAX - 12); // saturated, no overflow
    dec.reset();
    EXPECT_EQ(dec.getDataIndex(), 0);
}

TEST(DataDec, WithoutBufferReadsNothing) {
    DataDec dec;
    EXPECT_EQ(dec.getCmd(), 0);
    EXPECT_EQ(dec.getByteCmd(), 0);
    EXPECT_EQ(dec.getInt(), 0);
    EXPECT_EQ(dec.getString(), "");
    EXPECT_EQ(dec.getSurplusBytes(), nullptr);
    dec.decAllData();
    signed char one[1] = {5};
    // A negative size counts as zero, so even the one byte that exists is not read.
    DataDec negative(one, -5);
    EXPECT_EQ(negative.getByteCmd(), 0);
}

// ---------------------------------------------------------------------------------------------
// Record scramble

TEST(RecordScramble, EncDataScramblesOnceAndDecAllDataRestores) {
    Bytes buf(40, kFill);
    DataEnc enc(buf.data(), int(buf.size()));
    enc.setCmd(CMD_SCAN).putInt(0).putStr("\x01\xFF\x5A\x80").putByte(0x5B);
    enc.getData();
    const int len = enc.getDataLen();
    ASSERT_EQ(len, 25);
    const Bytes clear(buf.begin(), buf.begin() + len);

    EXPECT_EQ(enc.encData(), buf.data());
    Bytes expected = clear;
    for (signed char& b : expected)
        b = scrambleByte(b);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), expected);
    EXPECT_EQ(Bytes(buf.begin() + len, buf.end()), Bytes(40 - len, kFill));

    // The encoder remembers that the record is scrambled, so a caller may ask for it again before
    // sending.
    enc.encData(); // a second call must not scramble again
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), expected);

    DataDec dec(buf.data(), len);
    dec.decAllData();
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), clear);
    EXPECT_EQ(dec.getCmd(), CMD_SCAN);
}

TEST(RecordScramble, EncDataWritesTheLengthFirst) {
    Bytes buf(20, 0);
    DataEnc enc(buf.data(), int(buf.size()));
    enc.putInt(1);
    enc.encData();
    DataDec dec(buf.data(), 16);
    // Unscrambles the header, which is enough to read the length. It is 4 although getData() was
    // not called.
    dec.decHeader();
    EXPECT_EQ(dec.getLength(), 4);
}

TEST(RecordScramble, ResetStartsARecordThatIsScrambledAgain) {
    Bytes buf(20, 0);
    DataEnc enc(buf.data(), int(buf.size()));
    enc.setCmd(CMD_TEXT).putInt(1).encData();
    // Besides the cursor, reset() must clear the mark that the record was scrambled, or the second
    // encData() would leave the new record in clear.
    enc.reset();
    enc.setCmd(CMD_OFFLINE).putInt(2);
    enc.encData();
    DataDec dec(buf.data(), enc.getDataLen());
    dec.decAllData();
    EXPECT_EQ(dec.getCmd(), CMD_OFFLINE);
    EXPECT_EQ(dec.getInt(), 2);
}

struct HostileCase {
    const char* name;
    int length;   // the length field a peer claims
    int size;     // bytes actually received
    int restored; // data bytes that decData must unscramble
};

// A datagram's length field is whatever the peer put there; unscrambling must follow it only
// as far as the received bytes go. Each buffer is exactly `size` bytes on the heap.
TEST(RecordScramble, DecDataStaysInsideReceivedBytes) {
    const std::vector<HostileCase> cases = {
        {"honest", 8, 20, 8},
        {"shorter", 3, 20, 3},
        {"zero", 0, 20, 0},
        {"negative", -5, 20, 0},
        {"most negative", INT_MIN, 20, 0},
        {"huge", INT_MAX, 20, 8},
        {"one too many", 9, 20, 8},
        {"header only", 100, 12, 0},
    };
    for (const HostileCase& c : cases) {
        Bytes clear(size_t(c.size), 0);
        ByteUtils::intToBytes(CMD_TEXT, clear.data(), 0);
        ByteUtils::intToBytes(c.length, clear.data(), 8);
        for (int i = 12; i < c.size; ++i)
            clear[size_t(i)] = static_cast<signed char>(i * 37);
        Bytes sent = clear;
        for (signed char& b : sent)
            b = scrambleByte(b);

        auto buf = std::make_unique<signed char[]>(size_t(c.size));
        std::memcpy(buf.get(), sent.data(), size_t(c.size));
        DataDec dec(buf.get(), c.size);
        dec.decAllData();
        // The claimed length is reported unchanged even when it is false, so a caller must not use
        // it as a bound for its own reads.
        EXPECT_EQ(dec.getLength(), c.length) << c.name;
        const int end = 12 + c.restored;
        EXPECT_EQ(Bytes(buf.get(), buf.get() + end), Bytes(clear.begin(), clear.begin() + end))
            << c.name;
        EXPECT_EQ(Bytes(buf.get() + end, buf.get() + c.size), Bytes(sent.begin() + end, sent.end()))
            << c.name;
    }
}

// With 5 bytes there is no length field to follow; the bytes that exist are unscrambled and the
// command can be read.
TEST(RecordScramble, HeaderOfShortDatagramIsUnscrambledOnlyAsFarAsItGoes) {
    auto buf = std::make_unique<signed char[]>(5);
    const Bytes clear = bytes({0, 0, 0x03, 0xE9, 0x42});
    for (int i = 0; i < 5; ++i)
        buf[size_t(i)] = scrambleByte(clear[size_t(i)]);
    DataDec dec(buf.get(), 5);
    dec.decAllData();
    EXPECT_EQ(Bytes(buf.get(), buf.get() + 5), clear);
    EXPECT_EQ(dec.getCmd(), CMD_SCAN);
}

// Random datagrams, many with planted length fields, driven through every read. Each buffer
// is exactly its size on the heap, so the sanitizer build turns any stray access into a
// failure; the checks below catch results that could only come from outside the buffer.
TEST(RecordScramble, RandomHostileDatagramsStayInBounds) {
    // The fixed seed repeats the same rounds on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    const int planted[] = {0, 1, -1, 4, 7, INT_MAX, INT_MIN, 0x7FFFFFF0, -12};
    for (int round = 0; round < 3000; ++round) {
        const int size = std::uniform_int_distribution<int>(0, 48)(rng);
        auto buf = std::make_unique<signed char[]>(size_t(size) + 1);
        for (int i = 0; i < size; ++i)
            buf[size_t(i)] = static_cast<signed char>(byte(rng));
        // Starts at the length field and goes on in steps of 4, where a string length may be read.
        // About three in eight of these places, 96 of 256, get a planted value.
        for (int off = 8; off + 4 <= size; off += 4)
            if (byte(rng) < 96)
                ByteUtils::intToBytes(planted[byte(rng) % 9], buf.get(), off);
        DataDec dec(buf.get(), size);
        // The other rounds skip the unscrambling, so their planted values reach the field reads as
        // they are.
        if (round % 2 == 0)
            dec.decAllData();
        for (int step = 0; step < 12; ++step) {
            switch (byte(rng) % 7) {
            case 0: {
                std::unique_ptr<char[]> s(dec.getStr());
                if (s) {
                    EXPECT_LE(std::strlen(s.get()), size_t(size));
                }
                break;
            }
            case 1:
                EXPECT_LE(dec.getString().size(), size_t(size));
                break;
            case 2: {
                char dst[8];
                // At most 7 characters fit beside the terminator in these 8 bytes.
                EXPECT_LE(dec.getStr(dst), 7);
                break;
            }
            case 3:
                dec.getLongDefualt(-1);
                dec.getInt();
                break;
            case 4: {
                std::unique_ptr<char[]> s(dec.getStr(byte(rng) % 40));
                if (s) {
                    EXPECT_LE(std::strlen(s.get()), size_t(size));
                }
                break;
            }
            case 5:
                // The temporary unique_ptr frees the returned array at once; the call is made for
                // its reads alone.
                std::unique_ptr<signed char[]>(dec.getSurplusBytes());
                break;
            default:
                // The remainder keeps the sign, so the targets run from -12, the start of the
                // header, to 63, beyond the largest datagram.
                dec.skip(planted[byte(rng) % 9] % 64);
                break;
            }
            EXPECT_GE(dec.getDataIndex(), -12);
        }
    }
}
