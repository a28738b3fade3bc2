/*
 * Encrypts and decrypts byte arrays with AES in four block modes. The lookup tables are computed
 * at compile time and copied into each object. encode pads the text, decode requires whole blocks,
 * and both expand the key and then walk a private copy of the data block by block in place. ECB
 * takes the processor's AES instructions where present; otherwise the work goes through cipher and
 * invCipher, whose steps share the block through m_state. Decoding leaves the padding on, so
 * RemovePadding has to follow with the padding that encode used.
 */
#include "crypto/QAESEncryption.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// ECB blocks are independent, and a chat text is up to a megabyte that the history encrypts and
// decrypts on the window's thread: where the processor has AES instructions they do the rounds,
// from the same key schedule, some thirty times faster than the table rounds.
#if defined(__x86_64__)
bool hasAesInstructions() {
    // The static keeps the answer, so the processor is asked once, on the first call.
    static const bool yes = __builtin_cpu_supports("aes") != 0;
    return yes;
}

// The target attribute lets this compile in a build whose baseline lacks AES, so callers must
// check hasAesInstructions() first. The load is the unaligned one because a position in a byte
// array need not be a multiple of 16.
__attribute__((target("aes,sse2"))) __m128i loadBlock(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("aes,sse2"))) void ecbEncryptWithAesInstructions(const std::uint8_t* schedule,
                                                                       int rounds,
                                                                       std::uint8_t* data,
                                                                       qsizetype size) {
    // Fifteen keys cover the longest case, AES-256: one before the first round and one for each of
    // its 14 rounds.
    __m128i key[15];
    for (int r = 0; r <= rounds; ++r)
        key[r] = loadBlock(schedule + 16 * r);
    // Each step loads and stores 16 bytes, so size must be a multiple of 16 or the last step would
    // run past the data.
    for (qsizetype i = 0; i < size; i += 16) {
        __m128i block = _mm_xor_si128(loadBlock(data + i), key[0]);
        for (int r = 1; r < rounds; ++r)
            block = _mm_aesenc_si128(block, key[r]);
        block = _mm_aesenclast_si128(block, key[rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), block);
    }
}

// The equivalent inverse cipher: the round keys in reverse, the inner ones through InvMixColumns.
__attribute__((target("aes,sse2"))) void ecbDecryptWithAesInstructions(const std::uint8_t* schedule,
                                                                       int rounds,
                                                                       std::uint8_t* data,
                                                                       qsizetype size) {
    __m128i key[15];
    key[0] = loadBlock(schedule + 16 * rounds);
    // _mm_aesdec_si128 mixes the columns before it adds the key, so the inner keys need the same
    // mixing to cancel out; the first and last keys meet no mixing and stay plain. With 10 rounds,
    // key[1] comes from round key 9.
    for (int r = 1; r < rounds; ++r)
        key[r] = _mm_aesimc_si128(loadBlock(schedule + 16 * (rounds - r)));
    key[rounds] = loadBlock(schedule);
    for (qsizetype i = 0; i < size; i += 16) {
        __m128i block = _mm_xor_si128(loadBlock(data + i), key[0]);
        for (int r = 1; r < rounds; ++r)
            block = _mm_aesdec_si128(block, key[r]);
        block = _mm_aesdeclast_si128(block, key[rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), block);
    }
}
#endif

using Block = std::array<std::uint8_t, 16>;

// Doubles in GF(2^8). The cast drops the bit shifted out, and the XOR with 0x1b reduces by the AES
// polynomial in its place: 0x80 becomes 0x1b, 0x40 simply 0x80.
constexpr std::uint8_t xtime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr std::uint8_t gfMul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    // Shift and add: a doubles for each bit of b, and is added, by XOR, where the bit is set. For
    // b = 3 the product is a ^ xtime(a).
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
    }
    return product;
}

// The multiplicative inverse in GF(2^8) is a^254; zero has none and maps to zero.
constexpr std::uint8_t gfInverse(std::uint8_t a) {
    std::uint8_t result = 1;
    std::uint8_t base = a;
    // Square and multiply: 254 is 11111110 in binary, so the first pass only squares and the next
    // seven also multiply, giving a^2 * a^4 * ... * a^128.
    for (int e = 254; e != 0; e >>= 1) {
        if (e & 1)
            result = gfMul(result, base);
        base = gfMul(base, base);
    }
    return a == 0 ? 0 : result;
}

// s must be between 1 and 7. The shift happens in int, and the cast drops what went beyond eight
// bits.
constexpr std::uint8_t rotl8(std::uint8_t x, int s) {
    return static_cast<std::uint8_t>((x << s) | (x >> (8 - s)));
}

// Deriving the tables from their definition avoids a hand-typed table with a silent typo; the
// asserts pin a few published entries.
constexpr std::array<std::uint8_t, 256> makeSbox() {
    std::array<std::uint8_t, 256> box{};
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t b = gfInverse(static_cast<std::uint8_t>(i));
        // For i = 1 the inverse is 1, the rotations add up to 0x1f, and 0x1f ^ 0x63 gives 0x7c.
        // For i = 0 only the constant 0x63 remains.
        box[i] = b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63;
    }
    return box;
}

constexpr std::array<std::uint8_t, 256> kSbox = makeSbox();

constexpr std::array<std::uint8_t, 256> makeInvSbox() {
    std::array<std::uint8_t, 256> box{};
    // The S-box is a permutation, so this writes each of the 256 entries exactly once.
    for (int i = 0; i < 256; ++i)
        box[kSbox[i]] = static_cast<std::uint8_t>(i);
    return box;
}

constexpr std::array<std::uint8_t, 11> makeRcon() {
    // expandKey reads from index 1 on; entry 0 only completes the sequence, as 0x8d doubles to
    // 0x01. The highest index is 10, reached by AES-128 at word 40 with its 4 key words.
    std::array<std::uint8_t, 11> rcon{0x8d, 0x01};
    for (std::size_t i = 2; i < rcon.size(); ++i)
        rcon[i] = xtime(rcon[i - 1]);
    return rcon;
}

constexpr std::array<std::uint8_t, 256> kInvSbox = makeInvSbox();
constexpr std::array<std::uint8_t, 11> kRcon = makeRcon();

static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed && kSbox[0xff] == 0x16);
static_assert(kInvSbox[0x63] == 0x00 && kInvSbox[0x16] == 0xff);
static_assert(kRcon[1] == 0x01 && kRcon[8] == 0x80 && kRcon[9] == 0x1b && kRcon[10] == 0x36);

struct KeyShape {
    int nk; // key words
    int nr; // rounds
};

constexpr KeyShape keyShape(QAESEncryption::Aes level) {
    switch (level) {
    case QAESEncryption::AES_192:
        return {6, 12};
    case QAESEncryption::AES_256:
        return {8, 14};
    default:
        return {4, 10};
    }
}

const std::uint8_t* bytes(const QByteArray& a) {
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

void xorBlock(std::uint8_t* dst, const std::uint8_t* src) {
    for (int i = 0; i < 16; ++i)
        dst[i] ^= src[i];
}

// Reads 16 bytes whatever src points to, so the caller must have checked the length.
Block toBlock(const std::uint8_t* src) {
    Block block;
    std::memcpy(block.data(), src, block.size());
    return block;
}

} // namespace

// Members initialise in the order the class declares them: m_nk has to stay ahead of m_keyLen,
// which is computed from it.
QAESEncryption::QAESEncryption(Aes level, Mode mode, Padding padding)
    : m_nk(keyShape(level).nk), m_keyLen(4 * m_nk), m_nr(keyShape(level).nr), m_level(level),
      m_mode(mode), m_padding(padding), m_sbox(kSbox), m_invSbox(kInvSbox), m_rcon(kRcon) {}

QByteArray QAESEncryption::Crypt(Aes level, Mode mode, const QByteArray& rawText,
                                 const QByteArray& key, const QByteArray& iv, Padding padding) {
    return QAESEncryption(level, mode, padding).encode(rawText, key, iv);
}

QByteArray QAESEncryption::Decrypt(Aes level, Mode mode, const QByteArray& rawText,
                                   const QByteArray& key, const QByteArray& iv, Padding padding) {
    return QAESEncryption(level, mode, padding).decode(rawText, key, iv);
}

QByteArray QAESEncryption::ExpandKey(Aes level, Mode mode, const QByteArray& key,
                                     bool isEncryptionKey) {
    // The schedule depends on the level and key alone; mode and padding merely complete the
    // constructor call.
    return QAESEncryption(level, mode, ISO).expandKey(key, isEncryptionKey);
}

QByteArray QAESEncryption::RemovePadding(const QByteArray& rawText, Padding padding) {
    if (rawText.isEmpty())
        return rawText;
    switch (padding) {
    case ZERO: {
        // Nothing marks where the fill began, so zeros that end the text itself are removed too.
        qsizetype end = rawText.size();
        while (end > 0 && rawText[end - 1] == '\0')
            --end;
        return rawText.left(end);
    }
    case PKCS7: {
        // Deliberately lenient: the pad bytes are not verified, and a count that cannot be a
        // pad (zero, "negative", longer than the data) leaves the data alone.
        const int count = static_cast<signed char>(rawText.back());
        if (count >= 1 && count <= rawText.size())
            return rawText.left(rawText.size() - count);
        return rawText;
    }
    case ISO: {
        // Steps back over the zeros to the mark: data ending in 41 80 00 00 is cut after 41.
        // Without a mark, or with zeros alone, the data comes back whole.
        qsizetype last = rawText.size() - 1;
        while (last >= 0 && rawText[last] == '\0')
            --last;
        if (last >= 0 && static_cast<std::uint8_t>(rawText[last]) == 0x80)
            return rawText.left(last);
        return rawText;
    }
    }
    // Reached only with a padding value outside the enum.
    return rawText;
}

QByteArray QAESEncryption::removePadding(const QByteArray& rawText) {
    return RemovePadding(rawText, m_padding);
}

QByteArray QAESEncryption::expandKey(const QByteArray& key, bool /*isEncryptionKey*/) {
    QByteArray filled = key;
    if (filled.size() < 32)
        filled.append(32 - filled.size(), '\0');

    // One round key of four words for each round and one before them: AES-256 needs 4 * 15 = 60
    // words, or 240 bytes.
    const int words = kNb * (m_nr + 1);
    QByteArray schedule = filled.left(m_keyLen);
    schedule.reserve(4 * words + filled.size() - m_keyLen);
    for (int i = m_nk; i < words; ++i) {
        std::array<std::uint8_t, 4> word;
        std::memcpy(word.data(), bytes(schedule) + 4 * (i - 1), word.size());
        // Each new word is the previous word XORed with the one m_nk places back. At the start of
        // each key-length group the previous word is first rotated, substituted and given a round
        // constant; AES-256 also substitutes halfway through its groups of eight.
        if (i % m_nk == 0) {
            std::rotate(word.begin(), word.begin() + 1, word.end());
            for (auto& b : word)
                b = m_sbox[b];
            word[0] ^= m_rcon[i / m_nk];
        } else if (m_level == AES_256 && i % m_nk == 4) {
            for (auto& b : word)
                b = m_sbox[b];
        }
        // The pointer is fetched anew for each use because append may move the schedule's storage.
        for (int j = 0; j < 4; ++j)
            word[j] ^= bytes(schedule)[4 * (i - m_nk) + j];
        schedule.append(reinterpret_cast<const char*>(word.data()), word.size());
    }
    // Key bytes beyond the key length and the zero fill trail the schedule; nothing reads them.
    schedule.append(filled.mid(m_keyLen));
    return schedule;
}

QByteArray QAESEncryption::encode(const QByteArray& rawText, const QByteArray& key,
                                  const QByteArray& iv) {
    // Must come before the switch, since the chained modes read 16 bytes of the IV without
    // checking its length.
    if ((m_mode != ECB && iv.size() != kBlockLen) || m_mode < ECB || m_mode > OFB)
        return {};
    QByteArray out = rawText + getPadding(rawText.size(), kBlockLen);
    // Only an unknown padding value can leave a partial block; refuse rather than leak it.
    if (out.size() % kBlockLen != 0)
        return {};
    const QByteArray expKey = expandKey(key, true);
    // Taken after the last change of size: the rounds write through this pointer, and a later
    // resize could leave it dangling.
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    switch (m_mode) {
    case ECB:
#if defined(__x86_64__)
        if (hasAesInstructions()) {
            ecbEncryptWithAesInstructions(bytes(expKey), m_nr, data, out.size());
            break;
        }
#endif
        for (qsizetype i = 0; i < out.size(); i += kBlockLen)
            cipher(expKey, data + i);
        break;
    case CBC: {
        // A pointer is enough here, because the block behind it is finished ciphertext that is not
        // written again.
        const std::uint8_t* previous = bytes(iv);
        for (qsizetype i = 0; i < out.size(); i += kBlockLen) {
            xorBlock(data + i, previous);
            cipher(expKey, data + i);
            previous = data + i;
        }
        break;
    }
    case CFB: {
        // The cipher runs on the previous ciphertext block, not on the text, and its output is
        // XORed into the data. The feedback is therefore taken after the XOR.
        Block feedback = toBlock(bytes(iv));
        for (qsizetype i = 0; i < out.size(); i += kBlockLen) {
            cipher(expKey, feedback.data());
            xorBlock(data + i, feedback.data());
            feedback = toBlock(data + i);
        }
        break;
    }
    // The key stream does not depend on the data, so encoding and decoding are the same XOR.
    case OFB:
        return byteXor(out, ofbStream(expKey, iv, out.size()));
    }
    return out;
}

QByteArray QAESEncryption::decode(const QByteArray& rawText, const QByteArray& key,
                                  const QByteArray& iv) {
    if ((m_mode != ECB && iv.size() != kBlockLen) || m_mode < ECB || m_mode > OFB)
        return {};
    if (rawText.size() % kBlockLen != 0)
        return {};
    const QByteArray expKey = expandKey(key, true);
    // Shares the caller's bytes until data() below detaches it, so rawText stays unchanged.
    QByteArray out = rawText;
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    switch (m_mode) {
    case ECB:
#if defined(__x86_64__)
        if (hasAesInstructions()) {
            ecbDecryptWithAesInstructions(bytes(expKey), m_nr, data, out.size());
            break;
        }
#endif
        for (qsizetype i = 0; i < out.size(); i += kBlockLen)
            invCipher(expKey, data + i);
        break;
    case CBC: {
        // Unlike in encode, the ciphertext must be copied before each step: decrypting in place
        // overwrites the block that the next one is XORed with.
        Block previous = toBlock(bytes(iv));
        for (qsizetype i = 0; i < out.size(); i += kBlockLen) {
            const Block current = toBlock(data + i);
            invCipher(expKey, data + i);
            xorBlock(data + i, previous.data());
            previous = current;
        }
        break;
    }
    case CFB: {
        Block feedback = toBlock(bytes(iv));
        for (qsizetype i = 0; i < out.size(); i += kBlockLen) {
            const Block current = toBlock(data + i);
            // Decoding also runs the forward cipher, because it has to reproduce the key stream
            // that encode XORed in.
            cipher(expKey, feedback.data());
            xorBlock(data + i, feedback.data());
            feedback = current;
        }
        break;
    }
    case OFB:
        return byteXor(out, ofbStream(expKey, iv, out.size()));
    }
    return out;
}

QByteArray QAESEncryption::ofbStream(const QByteArray& expKey, const QByteArray& iv,
                                     qsizetype size) {
    // Left uninitialised because the loop fills it in whole blocks; a size that is not a multiple
    // of 16 would make the last copy run past the end.
    QByteArray stream(size, Qt::Uninitialized);
    Block block = toBlock(bytes(iv));
    for (qsizetype i = 0; i < size; i += kBlockLen) {
        cipher(expKey, block.data());
        std::memcpy(stream.data() + i, block.data(), block.size());
    }
    return stream;
}

// The steps find their block through m_state, so it must be set before the first one. The last
// round leaves out mixColumns, as AES defines it, which is why it stands outside the loop.
void QAESEncryption::cipher(const QByteArray& expKey, std::uint8_t* block) {
    m_state = block;
    addRoundKey(0, expKey);
    for (int round = 1; round < m_nr; ++round) {
        subBytes();
        shiftRows();
        mixColumns();
        addRoundKey(round, expKey);
    }
    subBytes();
    shiftRows();
    addRoundKey(m_nr, expKey);
    m_state = nullptr;
}

void QAESEncryption::invCipher(const QByteArray& expKey, std::uint8_t* block) {
    m_state = block;
    addRoundKey(m_nr, expKey);
    // Undoes cipher's steps last to first. The key is added before the columns are unmixed, so the
    // round keys are used exactly as expandKey made them.
    for (int round = m_nr - 1; round > 0; --round) {
        invShiftRows();
        invSubBytes();
        addRoundKey(round, expKey);
        invMixColumns();
    }
    invShiftRows();
    invSubBytes();
    addRoundKey(0, expKey);
    m_state = nullptr;
}

// round runs from 0 to m_nr; round 3, for example, starts at byte 48 of the schedule.
void QAESEncryption::addRoundKey(int round, const QByteArray& expKey) {
    xorBlock(m_state, bytes(expKey) + kBlockLen * round);
}

void QAESEncryption::subBytes() {
    for (int i = 0; i < kBlockLen; ++i)
        m_state[i] = m_sbox[m_state[i]];
}

void QAESEncryption::invSubBytes() {
    for (int i = 0; i < kBlockLen; ++i)
        m_state[i] = m_invSbox[m_state[i]];
}

// Byte k of the state is row k % 4, column k / 4; row r turns left by r columns.
void QAESEncryption::shiftRows() {
    // The copy is needed because bytes are overwritten before their old value is read. Row 0 does
    // not move, so rows start at 1. Byte 13 (row 1, column 3) receives old byte 1.
    const Block old = toBlock(m_state);
    for (int col = 0; col < 4; ++col)
        for (int row = 1; row < 4; ++row)
            m_state[row + 4 * col] = old[row + 4 * ((col + row) % 4)];
}

void QAESEncryption::invShiftRows() {
    const Block old = toBlock(m_state);
    // The same index pairs as in shiftRows with the sides swapped: old byte 13 returns to byte 1.
    for (int col = 0; col < 4; ++col)
        for (int row = 1; row < 4; ++row)
            m_state[row + 4 * ((col + row) % 4)] = old[row + 4 * col];
}

void QAESEncryption::mixColumns() {
    for (int col = 0; col < 4; ++col) {
        std::uint8_t* s = m_state + 4 * col;
        // The old values are saved since each result needs several of them; the last still uses s0
        // after s[0] has changed.
        const std::uint8_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
        const std::uint8_t all = s0 ^ s1 ^ s2 ^ s3;
        // s0 ^ all leaves s1 ^ s2 ^ s3, and the doubled pair adds 2*s0 ^ 2*s1, which makes the
        // 2*s0 ^ 3*s1 ^ s2 ^ s3 of the matrix row.
        s[0] = s0 ^ all ^ xtime(s0 ^ s1);
        s[1] = s1 ^ all ^ xtime(s1 ^ s2);
        s[2] = s2 ^ all ^ xtime(s2 ^ s3);
        s[3] = s3 ^ all ^ xtime(s3 ^ s0);
    }
}

// The inverse matrix {0e 0b 0d 09} factors into {05 00 04 00} followed by the forward
// {02 03 01 01}, which saves general field multiplications.
void QAESEncryption::invMixColumns() {
    for (int col = 0; col < 4; ++col) {
        std::uint8_t* s = m_state + 4 * col;
        // Doubling twice multiplies by 4, so s[0] becomes 5*s[0] ^ 4*s[2]. Both terms must be
        // computed before any byte of the column changes.
        const std::uint8_t even = xtime(xtime(s[0] ^ s[2]));
        const std::uint8_t odd = xtime(xtime(s[1] ^ s[3]));
        s[0] ^= even;
        s[1] ^= odd;
        s[2] ^= even;
        s[3] ^= odd;
    }
    mixColumns();
}

QByteArray QAESEncryption::getPadding(qsizetype currSize, int alignment) const {
    // Between 1 and 16: a size of 20 gives 12, a size of 32 gives 16. ZERO turns that 16 into no
    // padding, while PKCS7 adds a whole block, so that its last byte is a count in either case.
    const int count = alignment - static_cast<int>(currSize % alignment);
    switch (m_padding) {
    case ZERO:
        return QByteArray(count % alignment, '\0');
    case PKCS7:
        return QByteArray(count, static_cast<char>(count));
    case ISO: {
        if (count == alignment)
            return {};
        QByteArray pad(count, '\0');
        pad[0] = static_cast<char>(0x80);
        return pad;
    }
    }
    return {};
}

QByteArray QAESEncryption::byteXor(const QByteArray& a, const QByteArray& b) {
    // The shorter input sets the length; the OFB callers pass two arrays of equal size, so nothing
    // is cut there.
    const qsizetype size = std::min(a.size(), b.size());
    QByteArray out = a.left(size);
    char* dst = out.data();
    for (qsizetype i = 0; i < size; ++i)
        dst[i] = static_cast<char>(dst[i] ^ b[i]);
    return out;
}
