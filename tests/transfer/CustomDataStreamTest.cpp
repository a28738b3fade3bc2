/*
 * Sends typed values over a real loopback connection and checks the bytes on the wire, the values
 * read back and the errors thrown. The stream sits on the near end, while the far end is mostly
 * handled as raw bytes, so a mistake made alike in writing and reading cannot hide. The global
 * allocation functions are replaced to measure how much memory a false string length can claim.
 * Buffers for reading ahead and writing behind are attached to the stream by pointer, and the
 * parameterised read tests run with and without the first. Where a transfer may outgrow the socket
 * buffers, one side runs on a second thread.
 */
#include "transfer/stream/CustomDataStream.h"

#include "transfer/stream/ChunkReader.h"
#include "transfer/stream/ChunkWriter.h"

#include "net/TCPClient.h"
#include "support/Loopback.h"
#include "support/WireBytes.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Every allocation of this program goes through here, so a test can tell whether a call asked
// for a large block, whatever container it would use.
namespace {
// The largest size asked for since a test last set this to 0, which it does just before the call
// it measures. Requests with an explicit alignment, and memory taken straight from malloc, are not
// recorded.
std::atomic<std::size_t> largestRequest{0};
}

void* operator new(std::size_t size) {
    // Raises the mark without a lock. A failed exchange reloads seen, and the loop ends once the
    // stored value is large enough: for a request of 300 with 100 stored, 300 goes in, but if
    // another thread has just stored 500, nothing is written.
    std::size_t seen = largestRequest.load(std::memory_order_relaxed);
    while (size > seen && !largestRequest.compare_exchange_weak(seen, size))
        ;
    // malloc(0) may return null, which would look like a lack of memory, while operator new must
    // return a valid pointer even for size 0.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The compiler may choose the forms that pass a size; free does not need it, but they have to be
// replaced along with the others.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// The library's nothrow and aligned forms must come here too, or a block taken by one allocator
// would be given back to the other.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program, so it becomes the null
    // pointer that callers of this form expect.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void* operator new(std::size_t size, std::align_val_t align) {
    const std::size_t a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc may demand: 20 bytes
    // at alignment 16 become (20 + 15) / 16 * 16 = 32.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return ::operator new(size, align);
}
// free also releases what aligned_alloc returned, so the alignment plays no part here.
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

using namespace std::chrono_literals;

// One loopback connection with a stream on the near end; the far end is spoken raw.
class StreamLink : public Loopback {
public:
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. The stream is made last, since it needs the near end of an open
    // connection.
    void open() {
        ASSERT_TRUE(Loopback::open());
        ASSERT_TRUE(limitBlocking(5));
        stream = CustomDataStream(near.get());
    }
    void feed(const QByteArray& bytes) {
        // One send has to take the whole array; the rest of a short send is not tried again but
        // fails the test.
        ASSERT_EQ(far->send(bytes.constData(), int(bytes.size()), 0), bytes.size());
    }
    QByteArray take(int n) {
        QByteArray bytes(n, '\0');
        const int got = far->recvo(bytes.data(), n, 0);
        // At the end of the connection or on an error the result is empty, and after a short
        // receive it is shorter than n, so a comparison with the expected bytes fails instead of
        // seeing the zero filling.
        bytes.resize(got > 0 ? got : 0);
        return bytes;
    }
    // Closes and releases the far end, as a peer that goes away does.
    void hangUp() { far.reset(); }
    // From now on the stream's reads come through a read-ahead buffer.
    void readAhead() {
        // This object keeps the reader alive, as the stream gets only a pointer. Call it after
        // open(), which puts a new stream in place. Bytes beyond the current value may then wait
        // in the buffer, so further reads must go through the stream and not to near itself.
        ahead = std::make_unique<ChunkReader>(near.get());
        stream.setReadAhead(ahead.get());
    }

    CustomDataStream stream;
    std::unique_ptr<ChunkReader> ahead;
};

class CustomDataStreamTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a link that
    // did not open.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(link.open()); }
    StreamLink link;
};

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The message of the runtime_error that `call` throws, or a note that it threw nothing.
std::string runtimeFailure(const std::function<void()>& call) {
    // Other exceptions pass through and fail the test. That includes length_error, which is a
    // logic_error, so a refused length is not taken for a broken connection.
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no runtime_error";
}

// The value returned is not always the size on the wire: the string of 6 UTF-8 bytes sends 10 and
// returns 6, while the empty string sends 4 and returns 4.
struct WriteCase {
    const char* label;
    std::function<int(const CustomDataStream&)> write;
    QByteArray wire;
    int returned;
};

TEST_F(CustomDataStreamTest, WritesBigEndianValues) {
    const std::string utf8 = "h\xC3\xA9llo";
    // Negative numbers go out in two's complement, high byte first. A char takes two bytes and
    // carries its sign along: 0xE9 is -23 as a signed char and becomes FFE9.
    const std::vector<WriteCase> cases = {
        {"int -2", [](auto& s) { return s.writeInt(-2); }, hex("FFFFFFFE"), 4},
        {"int 1101", [](auto& s) { return s.writeInt(1101); }, hex("0000044D"), 4},
        {"long 1", [](auto& s) { return s.writeLong(1); }, hex("0000000000000001"), 8},
        {"long", [](auto& s) { return s.writeLong(-0x0102030405060708LL); },
         hex("FEFDFCFBFAF9F8F8"), 8},
        {"char A", [](auto& s) { return s.writeChar('A'); }, hex("0041"), 2},
        {"char E9", [](auto& s) { return s.writeChar(char(0xE9)); }, hex("FFE9"), 2},
        {"bool", [](auto& s) { return s.writeBoolean(true); }, hex("01"), 1},
        {"byte", [](auto& s) { return s.writeByte(-128); }, hex("80"), 1},
        {"ubyte", [](auto& s) { return s.writeUnsignedByte(0xFE); }, hex("FE"), 1},
        {"short", [](auto& s) { return s.writeShort(-2); }, hex("FFFE"), 2},
        {"ushort", [](auto& s) { return s.writeUnsignedShort(0xABCD); }, hex("ABCD"), 2},
        {"float", [](auto& s) { return s.writeFloat(1.5f); }, hex("3FC00000"), 4},
        {"double", [](auto& s) { return s.writeDouble(-2.0); }, hex("C000000000000000"), 8},
        {"empty string", [](auto& s) { return s.writeString(""); }, hex("00000000"), 4},
        {"utf8 string", [&](auto& s) { return s.writeString(utf8); },
         hex("00000006") + QByteArray::fromStdString(utf8), 6},
        {"raw", [](auto& s) { return s.write("a\0b", 3); }, QByteArray("a\0b", 3), 3},
        {"raw bytes", [](auto& s) { return s.writeBytes("xyz", 3); }, "xyz", 3},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.write(link.stream), c.returned);
        EXPECT_EQ(link.take(int(c.wire.size())).toHex(), c.wire.toHex());
    }
    // Nothing beyond the expected bytes went out.
    ASSERT_EQ(link.near->send("Z", 1, 0), 1);
    // The marker was sent past the stream after the last case; a surplus byte from any write would
    // arrive in its place.
    EXPECT_EQ(link.take(1), "Z");
}

struct ReadCase {
    const char* label;
    QByteArray wire;
    std::function<void(const CustomDataStream&)> check;
};

// Every read behaves the same straight from the socket and through a read-ahead buffer.
class CustomDataStreamReads : public ::testing::TestWithParam<bool> {
protected:
    void open(StreamLink& link) {
        ASSERT_NO_FATAL_FAILURE(link.open());
        if (GetParam())
            link.readAhead();
    }
};

TEST_P(CustomDataStreamReads, ReadsValuesAndConsumesExactlyTheirBytes) {
    StreamLink link;
    ASSERT_NO_FATAL_FAILURE(open(link));
    // Some rows fix less obvious rules: a char is read as two bytes and keeps the low one, so 1241
    // gives 0x41; a boolean of 2 is true; a string length of -1 means empty. The vector starts
    // with 10 elements and must end with the 4 that were read.
    const std::vector<ReadCase> cases = {
        {"int", hex("FFFFFFFE"), [](auto& s) { EXPECT_EQ(s.readInt(), -2); }},
        {"long", hex("FEFDFCFBFAF9F8F8"),
         [](auto& s) { EXPECT_EQ(s.readLong(), -0x0102030405060708LL); }},
        {"char", hex("1241"), [](auto& s) { EXPECT_EQ(s.readChar(), 0x41); }},
        {"bool 2", hex("02"), [](auto& s) { EXPECT_TRUE(s.readBoolean()); }},
        {"bool 0", hex("00"), [](auto& s) { EXPECT_FALSE(s.readBoolean()); }},
        {"byte", hex("80"), [](auto& s) { EXPECT_EQ(s.readByte(), -128); }},
        {"ubyte", hex("FF"), [](auto& s) { EXPECT_EQ(s.readUnsignedByte(), 255); }},
        {"short", hex("FFFE"), [](auto& s) { EXPECT_EQ(s.readShort(), -2); }},
        {"ushort", hex("ABCD"), [](auto& s) { EXPECT_EQ(s.readUnsignedShort(), 0xABCD); }},
        {"float", hex("3FC00000"), [](auto& s) { EXPECT_EQ(s.readFloat(), 1.5f); }},
        {"double", hex("C000000000000000"), [](auto& s) { EXPECT_EQ(s.readDouble(), -2.0); }},
        {"string", hex("00000003") + QByteArray("a\0b", 3),
         [](auto& s) { EXPECT_EQ(s.readString(), std::string("a\0b", 3)); }},
        {"string -1", hex("FFFFFFFF"), [](auto& s) { EXPECT_EQ(s.readString(), ""); }},
        {"string 0", hex("00000000"), [](auto& s) { EXPECT_EQ(s.readString(), ""); }},
        {"fully", "abc",
         [](auto& s) {
             char got[3];
             s.readFully(got, 3);
             EXPECT_EQ(std::string(got, 3), "abc");
         }},
        {"fully vector", "abcd",
         [](auto& s) {
             std::vector<unsigned char> got(10, 'x');
             s.readFully(got, 4);
             EXPECT_EQ(std::string(got.begin(), got.end()), "abcd");
         }},
        {"skip", "abcd", [](auto& s) { EXPECT_EQ(s.skipBytes(4), 4); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The marker shows that the read stopped at the right byte. The cases share one
        // connection, so a byte too many or too few would also upset those after it.
        link.feed(c.wire + "Z");
        c.check(link.stream);
        EXPECT_EQ(link.stream.readUnsignedByte(), 'Z');
    }
}

TEST(CustomDataStreamRefusal, BadStringLengthsFailBeforeReadingOrAllocating) {
    // -1 is missing because it stands for an empty string; -2 is the nearest negative length that
    // is refused. The last entry is one byte over the limit.
    const int lengths[] = {-2, INT_MIN, 0x7fffffff, CustomDataStream::maxStringBytes + 1};
    for (int length : lengths) {
        SCOPED_TRACE(length);
        StreamLink link;
        ASSERT_NO_FATAL_FAILURE(link.open());
        link.feed(wire::be32(length) + "abc");
        // Reset only now, so that setting up the link and feeding it do not count.
        largestRequest = 0;
        EXPECT_THROW(link.stream.readString(), std::length_error);
        EXPECT_LT(largestRequest.load(), std::size_t(1) << 20);
        // The three bytes are still there, so the refusal used up the length and nothing after it.
        char rest[3];
        link.stream.readFully(rest, 3);
        EXPECT_EQ(std::string(rest, 3), "abc");
    }
}

TEST_F(CustomDataStreamTest, AnnouncedStringThatNeverArrivesCostsLittleMemory) {
    // 0x03C00000 announces 60 MiB. The expected error is the one for a lost connection, so this
    // length is within the limit, and staying below 4 MiB means the string cannot be allocated in
    // full on the strength of its length.
    link.feed(hex("03C00000") + "only a few bytes");
    link.hangUp();
    largestRequest = 0;
    EXPECT_EQ(runtimeFailure([&] { link.stream.readString(); }), "Failed to read bytes");
    EXPECT_LT(largestRequest.load(), std::size_t(4) << 20);
}

TEST_P(CustomDataStreamReads, ValueCutShortByTheClosingPeerThrows) {
    struct Case {
        const char* label;
        QByteArray sent;
        std::function<void(const CustomDataStream&)> read;
    };
    const std::vector<Case> cases = {
        {"int after 2 bytes", hex("0000"), [](auto& s) { s.readInt(); }},
        {"long after 7 bytes", hex("00000000000000"), [](auto& s) { s.readLong(); }},
        {"char after 1 byte", hex("00"), [](auto& s) { s.readChar(); }},
        {"string body", hex("00000005") + "ab", [](auto& s) { s.readString(); }},
        {"fully", "abc",
         [](auto& s) {
             char buffer[10];
             s.readFully(buffer, 10);
         }},
        {"nothing at all", "", [](auto& s) { s.readBoolean(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A link cannot be used again after hanging up, so each case opens its own. Bytes sent
        // before the close still arrive, and the read fails on the ones that are missing.
        StreamLink link;
        ASSERT_NO_FATAL_FAILURE(open(link));
        if (!c.sent.isEmpty())
            link.feed(c.sent);
        link.hangUp();
        EXPECT_EQ(runtimeFailure([&] { c.read(link.stream); }), "Failed to read bytes");
    }
}

// Many small records sent in pieces that split values, then a block larger than the buffer,
// then small records again: each arrives whole and in order.
TEST_P(CustomDataStreamReads, RecordsSplitAnywhereArriveInOrder) {
    StreamLink link;
    ASSERT_NO_FATAL_FAILURE(open(link));
    QByteArray wire;
    // Bodies are 0 to 36 bytes long; records 0, 37, 74 and so on have none, which also covers a
    // read of 0 bytes.
    for (int i = 0; i < 500; ++i)
        wire += wire::be32(i) + QByteArray(i % 37, char(i));
    QByteArray big(600 * 1024, '\0');
    // The pattern repeats every 251 bytes, which fits no power of two, so a lost or doubled buffer
    // of such a size would show.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 13) % 251);
    wire += wire::be32(int(big.size())) + big + wire::be32(-2);
    // The data may be more than the sockets hold, so sending it before reading could block for
    // good.
    auto feeder = std::async(std::launch::async, [&] {
        // The pieces are 1, 4, 13, 40, 121 bytes and so on, up to 70001. The position moves by the
        // piece just sent before the next size is worked out, and the + 1 keeps a size from
        // becoming 0, which would never end the loop.
        for (int at = 0, step = 1; at < wire.size(); at += step, step = step * 3 % 70001 + 1)
            link.feed(wire.mid(at, step));
    });
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(link.stream.readInt(), i);
        std::string body(size_t(i % 37), 'x');
        link.stream.readFully(body.data(), int(body.size()));
        ASSERT_EQ(body, std::string(size_t(i % 37), char(i)));
    }
    ASSERT_EQ(link.stream.readInt(), big.size());
    QByteArray got(big.size(), '\0');
    link.stream.readFully(got.data(), int(got.size()));
    // Compared as a plain bool, so that a failure does not print 600 KiB.
    EXPECT_TRUE(got == big);
    EXPECT_EQ(link.stream.readInt(), -2);
    ASSERT_EQ(feeder.wait_for(5s), std::future_status::ready);
}

// Bool() supplies false and true, so each test of the suite runs as Direct and as Buffered.
INSTANTIATE_TEST_SUITE_P(ReadAhead, CustomDataStreamReads, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Buffered" : "Direct"; });

// Chunks wait in the write-behind until it is full or flushed, and any other write on the
// stream sends them first, so the wire keeps the order in which things were written.
TEST_F(CustomDataStreamTest, WriteBehindKeepsTheOrderOfTheWire) {
    ChunkWriter chunks(link.near.get());
    link.stream.setWriteBehind(&chunks);
    // room() gives the place for the body and commit() completes the chunk, which goes out with
    // its length in 4 bytes ahead of it. The body has to be written between the two calls.
    std::memcpy(chunks.room(3), "abc", 3);
    chunks.commit(3);
    // A bare value without a length ahead of it, unlike a chunk.
    chunks.putInt(-2);
    EXPECT_TRUE(chunks.hasPending());
    link.stream.writeInt(1102); // goes after what is pending
    EXPECT_FALSE(chunks.hasPending());
    // 15 bytes: 4 + 3 for the chunk, 4 for -2 and 4 for 1102.
    EXPECT_EQ(link.take(15).toHex(),
              (wire::be32(3) + "abc" + wire::be32(-2) + wire::be32(1102)).toHex());

    // A full chunk leaves no room for the next: the first goes out when the second asks.
    const int whole = ChunkWriter::capacity - 4;
    // With its length the first chunk fills the capacity exactly. The expected total is whole + 9:
    // two lengths of 4 bytes, the chunk and the single 'z'. The far end reads on another thread
    // because a send this large may block until someone takes it.
    auto reader = std::async(std::launch::async, [&] { return link.take(whole + 4 + 4 + 1); });
    std::memset(chunks.room(whole), 'w', size_t(whole));
    chunks.commit(whole);
    *chunks.room(1) = 'z';
    chunks.commit(1);
    chunks.flush();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    const QByteArray got = reader.get();
    ASSERT_EQ(got.size(), whole + 9);
    EXPECT_EQ(got.left(4), wire::be32(whole));
    EXPECT_EQ(got.mid(4, whole), QByteArray(whole, 'w'));
    EXPECT_EQ(got.right(5), wire::be32(1) + "z");
    // One byte more could not fit together with its length even in an empty buffer, so sending
    // what is pending would not help.
    EXPECT_THROW(chunks.room(whole + 1), std::length_error);
}

TEST_F(CustomDataStreamTest, WriteBehindToAVanishedPeerThrowsOnFlush) {
    // This writer is not attached to the stream, so the error has to come from its own calls.
    ChunkWriter chunks(link.near.get());
    link.hangUp();
    std::string failure;
    for (int i = 0; i < 200 && failure.empty(); ++i) {
        try {
            std::memset(chunks.room(1024), 'x', 1024);
            chunks.commit(1024);
            chunks.flush();
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        // Gives the peer's reset time to arrive. If 200 rounds pass without an error, failure
        // stays empty and the check below reports it.
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(failure, "Failed to write bytes");
}

TEST_F(CustomDataStreamTest, WritingToAVanishedPeerThrows) {
    link.hangUp();
    const std::string block(1024, 'x');
    std::string failure;
    // The first sends may still be buffered; the peer's reset fails the next ones.
    for (int i = 0; i < 200 && failure.empty(); ++i) {
        try {
            link.stream.write(block.data(), int(block.size()));
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(failure, "Failed to write bytes");
}

TEST_F(CustomDataStreamTest, CloseEndsTheConnectionAndWakesABlockedReader) {
    auto reader = std::async(std::launch::async,
                             [&] { return runtimeFailure([&] { link.stream.readInt(); }); });
    // Still waiting after 100 ms, so the reader is blocked inside readInt() when close() is called
    // from this thread.
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    link.stream.close();
    ASSERT_EQ(reader.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "Failed to read bytes");
    EXPECT_EQ(runtimeFailure([&] { link.stream.writeInt(1); }), "Failed to write bytes");
    EXPECT_EQ(link.take(1), ""); // the peer sees the end of the stream
}

TEST_F(CustomDataStreamTest, StreamsShareTheConnectionWithoutOwningIt) {
    {
        // The copy uses the same connection, and its end at the closing brace must not close it,
        // or the next write would throw.
        CustomDataStream copy = link.stream;
        EXPECT_EQ(copy.getClient(), link.near.get());
        copy.writeInt(7);
    }
    link.stream.writeInt(8);
    EXPECT_EQ(link.take(8).toHex(), hex("0000000700000008").toHex());
}

TEST_F(CustomDataStreamTest, LargeBlocksCrossInOnePiece) {
    std::string text(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = char((i * 7) % 251);
    const std::vector<unsigned char> chunk(text.begin(), text.begin() + (1 << 20));
    // Over 4 MiB cross in total, more than the sockets can be counted on to hold, so writing needs
    // its own thread while this one reads. The results are 1048576 for the raw block and 3145733
    // for the string, whose 4 length bytes are not counted.
    auto writer = std::async(std::launch::async, [&] {
        const int raw = link.stream.write(chunk.data(), int(chunk.size()));
        return std::make_pair(raw, link.stream.writeString(text));
    });
    const CustomDataStream other(link.far.get());
    // Starts empty; readFully has to give it its size.
    std::vector<unsigned char> got;
    other.readFully(got, int(chunk.size()));
    EXPECT_TRUE(got == chunk);
    EXPECT_EQ(other.readString(), text);
    ASSERT_EQ(writer.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(writer.get(), std::make_pair(int(chunk.size()), int(text.size())));
}

TEST(CustomDataStreamNull, EveryCallWithoutAConnectionThrows) {
    // Built without a client. Reads and writes must report the same errors as on a lost
    // connection, so callers need just one way to handle both, while close() has nothing to do and
    // does not throw.
    const CustomDataStream none;
    const std::string writeFailed = "Failed to write bytes";
    const std::string readFailed = "Failed to read bytes";
    EXPECT_EQ(runtimeFailure([&] { none.writeInt(1); }), writeFailed);
    EXPECT_EQ(runtimeFailure([&] { none.writeString("id"); }), writeFailed);
    EXPECT_EQ(runtimeFailure([&] { none.write("x", 1); }), writeFailed);
    EXPECT_EQ(runtimeFailure([&] { none.readInt(); }), readFailed);
    EXPECT_EQ(runtimeFailure([&] { none.readString(); }), readFailed);
    EXPECT_EQ(runtimeFailure([&] { none.skipBytes(1); }), readFailed);
    EXPECT_NO_THROW(none.close());
}

} // namespace
