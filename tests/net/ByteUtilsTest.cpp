/*
 * Pins the byte order and bounds of the integer conversions, the range copy and the UTF-8
 * character count. The integer tests run each table row both ways: the value is written into a
 * buffer of filler and compared whole, then read back from separately built bytes. The character
 * tests feed valid, cut and malformed text and expect a count without reading past the terminator.
 */
#include "base/ByteUtils.h"
#include "base/CodeUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<signed char>;

// This value occurs in no expected wire form, so a byte written out of place or left unwritten
// shows up in a whole-buffer comparison.
constexpr signed char kFill = 0x55;

// Taking int lets the tables write 0xFF directly; a braced list of signed char would reject it as
// narrowing.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<signed char>(v));
    return out;
}

struct IntCase {
    int value;
    Bytes wire;
};

struct LongCase {
    long long value;
    Bytes wire;
};
} // namespace

// Each value is written at offset 3 of a larger buffer: the bytes must be exactly the
// big-endian form and the neighbours on both sides must stay untouched.
TEST(ByteUtils, IntIsBigEndianTwosComplement) {
    // Wire bytes are signed, so 0x00800080 catches a reader that sign-extends: its last byte would
    // become 0xFFFFFF80 and turn the result into -128.
    const std::vector<IntCase> cases = {
        {0, bytes({0x00, 0x00, 0x00, 0x00})},
        {1, bytes({0x00, 0x00, 0x00, 0x01})},
        {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {0x12345678, bytes({0x12, 0x34, 0x56, 0x78})},
        {-2, bytes({0xFF, 0xFF, 0xFF, 0xFE})},
        {1001, bytes({0x00, 0x00, 0x03, 0xE9})},
        {INT_MAX, bytes({0x7F, 0xFF, 0xFF, 0xFF})},
        {INT_MIN, bytes({0x80, 0x00, 0x00, 0x00})},
        {0x00800080, bytes({0x00, 0x80, 0x00, 0x80})},
    };
    for (const IntCase& c : cases) {
        // Nine bytes are three of filler, four written and two of filler behind.
        Bytes buf(9, kFill);
        ByteUtils::intToBytes(c.value, buf.data(), 3);
        Bytes expected(9, kFill);
        std::copy(c.wire.begin(), c.wire.end(), expected.begin() + 3);
        EXPECT_EQ(buf, expected) << c.value;
        Bytes wire = c.wire;
        // Reading starts at offset 2, so a reader that ignored its offset would take in filler.
        wire.insert(wire.begin(), 2, kFill);
        EXPECT_EQ(ByteUtils::bytesToInt(wire.data(), 2), c.value) << c.value;
    }
}

TEST(ByteUtils, LongIsBigEndianTwosComplement) {
    // The last row is 2^31: if the low half were handled as a signed int, the upper four bytes
    // would come out as 0xFF instead of zero.
    const std::vector<LongCase> cases = {
        {0, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
        {0x0102030405060708LL, bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
        {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {-300, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xD4})},
        {1700000000123LL, bytes({0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x7B})},
        {LLONG_MAX, bytes({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {LLONG_MIN, bytes({0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {0x80LL << 24, bytes({0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00})},
    };
    for (const LongCase& c : cases) {
        Bytes buf(13, kFill);
        ByteUtils::longToBytes(c.value, buf.data(), 3);
        Bytes expected(13, kFill);
        std::copy(c.wire.begin(), c.wire.end(), expected.begin() + 3);
        EXPECT_EQ(buf, expected) << c.value;
        Bytes wire = c.wire;
        wire.insert(wire.begin(), 1, kFill);
        EXPECT_EQ(ByteUtils::bytesToLong(wire.data(), 1), c.value) << c.value;
    }
}

TEST(ByteUtils, ShortIsBigEndian) {
    struct Case {
        short value;
        int hi, lo;
    };
    // Negative rows are two's complement: -300 is 65536 - 300 = 65236, or 0xFED4.
    const std::vector<Case> cases = {
        {0, 0x00, 0x00},     {125, 0x00, 0x7D},    {300, 0x01, 0x2C},  {-1, 0xFF, 0xFF},
        {32767, 0x7F, 0xFF}, {-32768, 0x80, 0x00}, {-300, 0xFE, 0xD4},
    };
    for (const Case& c : cases) {
        // shortToBytes takes no offset, so the single filler byte guards the end alone.
        Bytes buf(3, kFill);
        ByteUtils::shortToBytes(c.value, buf.data());
        EXPECT_EQ(buf, bytes({c.hi, c.lo, kFill})) << c.value;
        const Bytes wire = bytes({kFill, c.hi, c.lo});
        EXPECT_EQ(ByteUtils::bytesToShort(wire.data(), 1), c.value) << c.value;
    }
}

TEST(ByteUtils, ByteArrCopyCopiesExactlyLenBytes) {
    const Bytes src = bytes({1, 2, 3, 4, 5, 6});
    Bytes dst(6, kFill);
    ByteUtils::ByteArrCopy(src.data(), 1, dst.data(), 2, 3);
    EXPECT_EQ(dst, bytes({kFill, kFill, 2, 3, 4, kFill}));
    // Zero and negative lengths must copy nothing; INT_MIN converted to an unsigned size would be
    // huge.
    for (int len : {0, -1, INT_MIN}) {
        ByteUtils::ByteArrCopy(src.data(), 0, dst.data(), 0, len);
        EXPECT_EQ(dst, bytes({kFill, kFill, 2, 3, 4, kFill})) << len;
    }
    Bytes same = bytes({1, 2, 3, 4, 5, 6}); // overlapping ranges inside one buffer
    // A plain front-to-back byte copy would reread what it had just written and give 1 2 1 2 1 2.
    ByteUtils::ByteArrCopy(same.data(), 0, same.data(), 2, 4);
    EXPECT_EQ(same, bytes({1, 2, 1, 2, 3, 4}));
}

struct Utf8Case {
    const char* name;
    std::string text;
    int chars;
};

// Every text is copied to a heap block of exactly its length plus the NUL, so the sanitizer
// catches a scan that runs past the terminator.
TEST(CodeUtils, CountsUtf8Characters) {
    // A lead byte counts once and takes the bytes it claims, even if they are not continuations:
    // E4 swallows "ab", then "c" makes 2. Continuation bytes without a lead count nothing. A
    // sequence cut by the end still counts as one, and the scan must stop at the NUL.
    const std::vector<Utf8Case> cases = {
        {"empty", "", 0},
        {"ascii", "hello, world", 12},
        {"two-byte", "\xC3\xA9t\xC3\xA9", 3},          // été
        {"three-byte", "\xE4\xB8\xAD\xE6\x96\x87", 2}, // 中文
        {"four-byte", "\xF0\x9F\x98\x80", 1},          // emoji
        {"mixed", "a\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9z", 5},
        {"stray continuation bytes",
         "\x80\xBF"
         "a\x80",
         1},
        {"only continuation bytes", "\x80\x81\x82", 0},
        {"lead bytes claim their length",
         "\xE4"
         "ab"
         "c",
         2},
        {"cut two-byte at end", "ab\xC3", 3},
        {"cut four-byte at end", "a\xF0\x9F", 2},
        {"high lead bytes", "\xF8\xFF", 1},
    };
    for (const Utf8Case& c : cases) {
        auto copy = std::make_unique<char[]>(c.text.size() + 1);
        std::memcpy(copy.get(), c.text.c_str(), c.text.size() + 1);
        EXPECT_EQ(CodeUtils::getUtf8StrLen(copy.get()), c.chars) << c.name;
    }
    // A null pointer counts as an empty text.
    EXPECT_EQ(CodeUtils::getUtf8StrLen(nullptr), 0);
}

// Seven hundred characters is the datagram limit for chat texts; a count that treated bytes
// as characters would send this three-byte text by the wrong path.
TEST(CodeUtils, CountsCharactersNotBytesAtTheTextLimit) {
    std::string text;
    for (int i = 0; i < 700; ++i)
        text += "\xE4\xB8\xAD";
    // The text is 2100 bytes long here, yet 700 characters.
    EXPECT_EQ(CodeUtils::getUtf8StrLen(text.c_str()), 700);
    text += "a";
    // One ASCII byte more must give exactly 701, the first count above the limit.
    EXPECT_EQ(CodeUtils::getUtf8StrLen(text.c_str()), 701);
}
