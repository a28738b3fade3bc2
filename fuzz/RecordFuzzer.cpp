// The record codec: any bytes read as a record never take a reader outside its buffer, and
// whatever the writer puts into a buffer of any capacity reads back as it was written, in clear
// and through the datagram scramble.
#include "fuzz/Bytes.h"
#include "fuzz/FuzzSupport.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"

#include <cstring>
#include <memory>
#include <variant>
#include <vector>

using fuzz::check;

namespace {

// A reader driven over bytes that came from anywhere, by a script of reads the bytes choose.
void readAnything(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size: decoding changes the buffer, while the script below
    // keeps reading the untouched input.
    std::vector<signed char> buf(data, data + size);
    DataDec dec(buf.data(), int(buf.size()));
    (void)dec.getCmd();
    (void)dec.getCount();
    (void)dec.getLength();
    (void)dec.getByteCmd();
    // The size test also guards the remainder below against division by zero. Inputs shorter than
    // 64 bytes are gone through repeatedly.
    for (std::size_t step = 0; step < 64 && size > 0; ++step) {
        // The same bytes are both script and record: a byte of 23 gives 23 % 14 = 9, the reads by
        // offset. 13 falls to the default case.
        const int op = data[step % size] % 14;
        switch (op) {
        case 0:
            (void)dec.getInt();
            break;
        case 1:
            (void)dec.getLong();
            break;
        case 2: {
            const int b = dec.getByte();
            check(b >= 0 && b <= 255, "a byte outside 0..255");
            break;
        }
        case 3:
            (void)dec.getBool();
            (void)dec.getFloat();
            (void)dec.getDouble();
            break;
        case 4:
            // The string is the caller's to free with delete[], which the temporary does at once.
            std::unique_ptr<char[]>(dec.getStr());
            break;
        case 5:
            check(dec.getWholeString().size() <= size, "a string longer than its record");
            break;
        case 6:
            (void)dec.getString();
            break;
        case 7: {
            char small[7];
            // Seven bytes leave room for six of text and the closing zero, so n may be 0 to 6.
            const int n = dec.getStr(small);
            check(n >= 0 && n < int(sizeof small) && small[n] == 0, "a copied string overran");
            break;
        }
        case 8:
            (void)dec.getLongDefualt(-1);
            break;
        case 9: {
            // The offset comes out of the record itself, so it can be negative or far past the
            // end.
            const int off = dec.getInt();
            (void)dec.getInt(off);
            (void)dec.getLong(off);
            (void)dec.getByte(off);
            (void)dec.getFloat(off);
            (void)dec.getDouble(off);
            std::unique_ptr<char[]>(dec.getStr(off));
            break;
        }
        case 10:
            // Any int, so the cursor may be asked to go backwards as well.
            dec.skip(dec.getInt());
            break;
        case 11:
            // Bytes that lead here run from 11 to 249 in steps of 14, so the index lies between
            // -117 and 121, on both sides of the data's start.
            dec.setDataIndex(int(data[step % size]) - 128);
            break;
        case 12:
            std::unique_ptr<signed char[]>(dec.getSurplusBytes());
            break;
        default:
            // May run several times in one script, also over bytes already decoded; the reads
            // after it see the changed buffer.
            dec.decHeader();
            dec.decAllData();
            break;
        }
        // The index counts from the end of the header, so minus the header size is the first byte
        // of the buffer.
        check(dec.getDataIndex() >= -DataDec::headerSize(),
              "the cursor went below the start of the buffer");
    }
}

using Field = std::variant<int, long long, signed char, bool, std::string, float, double>;

// Tells whether the field went in, judged by whether the index moved. The caller expects back only
// the fields that did.
bool put(DataEnc& enc, const Field& f) {
    const int before = enc.getDataIndex();
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The exact type picks the writer, so no bool or signed char slips into putInt() by
            // conversion.
            if constexpr (std::is_same_v<T, int>)
                enc.putInt(v);
            else if constexpr (std::is_same_v<T, long long>)
                enc.putLong(v);
            else if constexpr (std::is_same_v<T, signed char>)
                enc.putByte(v);
            else if constexpr (std::is_same_v<T, bool>)
                enc.putBool(v);
            else if constexpr (std::is_same_v<T, std::string>)
                enc.putString(v);
            else if constexpr (std::is_same_v<T, float>)
                enc.putFloat(v);
            else
                enc.putDouble(v);
        },
        f);
    return enc.getDataIndex() != before;
}

// Reads the field back; false when it differs. Floats and doubles are stored scaled and cut,
// so only their place in the record is checked, by the fields after them.
bool same(DataDec& dec, const Field& f) {
    // Every branch must yield bool for the visit to compile, hence the comma expressions. Bytes
    // are written signed but read as 0 to 255, so -1 is expected back as 255.
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int>)
                return dec.getInt() == v;
            else if constexpr (std::is_same_v<T, long long>)
                return dec.getLong() == v;
            else if constexpr (std::is_same_v<T, signed char>)
                return dec.getByte() == (v & 0xff);
            else if constexpr (std::is_same_v<T, bool>)
                return dec.getBool() == v;
            else if constexpr (std::is_same_v<T, std::string>)
                return dec.getWholeString() == v;
            else if constexpr (std::is_same_v<T, float>)
                return (void)dec.getFloat(), true;
            else
                return (void)dec.getDouble(), true;
        },
        f);
}

Field nextField(fuzz::Bytes& in) {
    switch (in.byte() % 7) {
    case 0:
        return in.value<int>();
    case 1:
        return in.value<long long>();
    case 2:
        return in.value<signed char>();
    case 3:
        // Made from the low bit, since copying an arbitrary byte into a bool could give it a value
        // that is neither true nor false.
        return bool(in.byte() & 1);
    case 4:
        return in.text();
    case 5:
        return in.value<float>();
    default:
        return in.value<double>();
    }
}

// Takes its reader by value, so the caller's position is not moved.
void roundTrip(fuzz::Bytes in) {
    // From 0 to 2047, so buffers too small for a header occur too.
    const int capacity = in.value<std::uint16_t>() % 2048;
    const int cmd = in.value<int>(), count = in.value<int>();
    // One byte more than the encoder is told about; it must still hold 0x5a after all the writes.
    std::vector<signed char> buf(std::size_t(capacity) + 1, 0x5a);
    DataEnc enc(buf.data(), capacity);
    std::vector<Field> written;
    // A refused field does not end the loop: a long string may not fit where a later byte still
    // does.
    for (int i = 0; i < 32 && in.remaining() > 0; ++i) {
        const Field f = nextField(in);
        if (put(enc, f))
            written.push_back(f);
    }
    check(buf[std::size_t(capacity)] == 0x5a, "the writer wrote past its capacity");
    enc.setCmd(cmd).setCount(count);
    if (capacity < DataEnc::headerSize()) {
        check(written.empty(), "a field was written into a buffer without room for a header");
        return;
    }
    const int length = enc.getDataLen();
    // Copied before encData() is called on the same encoder; this is what the unscrambled record
    // is compared with.
    std::vector<signed char> clear(enc.getData(), enc.getData() + length);
    DataDec dec(clear.data(), length);
    check(dec.getCmd() == cmd && dec.getCount() == count &&
              dec.getLength() == length - DataEnc::headerSize(),
          "the header did not read back");
    // Fields are read in the order they were written, so a float or double of the wrong width
    // shows as a mismatch in a checked field after it.
    for (std::size_t i = 0; i < written.size(); ++i)
        check(same(dec, written[i]), "field " + std::to_string(i) + " did not read back");
    // Also catches a wrong width in the last field, which has no field after it to show the shift.
    check(dec.getDataIndex() == length - DataEnc::headerSize(),
          "the record has bytes no field wrote");
    // The datagram form restores the same bytes.
    std::vector<signed char> scrambled(enc.encData(), enc.encData() + length);
    // Decodes in place, so the scrambled buffer itself is compared afterwards, header included.
    DataDec back(scrambled.data(), length);
    back.decAllData();
    check(std::memcmp(scrambled.data(), clear.data(), std::size_t(length)) == 0,
          "the scrambled record did not unscramble to the clear one");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both halves get the whole input, each with its own position in it, so one input serves as a
    // hostile record and as a list of fields to write.
    readAnything(data, size);
    roundTrip(fuzz::Bytes(data, size));
    return 0;
}
