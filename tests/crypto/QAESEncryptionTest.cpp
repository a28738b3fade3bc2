/*
 * Checks AES encryption from three sides: published FIPS-197 vectors for the block cipher and key
 * schedule, OpenSSL as an independent reference for the combinations of level, mode and padding,
 * and small tables for padding and failure rules. The helpers rebuild the expected bytes without
 * calling the class: the key is fitted to its length, the text is padded, and OpenSSL encrypts the
 * result. Decoding is expected to return the text with its padding still on, so stripping is a
 * separate second step. Input the class can't handle is expected to give an empty QByteArray, not
 * an exception.
 */
#include "crypto/QAESEncryption.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>

namespace {

using Aes = QAESEncryption::Aes;
using Mode = QAESEncryption::Mode;
using Padding = QAESEncryption::Padding;

QByteArray hex(const char* digits) {
    return QByteArray::fromHex(digits);
}

// Length in bytes. Levels other than the two larger ones fall to 16, the same fallback that
// UnknownLevelMeansAes128 expects of the class.
int keyLength(Aes level) {
    switch (level) {
    case QAESEncryption::AES_192:
        return 24;
    case QAESEncryption::AES_256:
        return 32;
    default:
        return 16;
    }
}

// The raw enum values are the indexes, so rows must stay in the order of Aes and columns in the
// order of Mode. There is no range check: pass only named levels and modes.
const EVP_CIPHER* referenceCipher(Aes level, Mode mode) {
    using Factory = const EVP_CIPHER* (*)();
    // The table holds the factory functions and calls just the selected one. CFB is the variant
    // with 128-bit feedback, which feeds back whole blocks.
    static const Factory table[3][4] = {
        {EVP_aes_128_ecb, EVP_aes_128_cbc, EVP_aes_128_cfb128, EVP_aes_128_ofb},
        {EVP_aes_192_ecb, EVP_aes_192_cbc, EVP_aes_192_cfb128, EVP_aes_192_ofb},
        {EVP_aes_256_ecb, EVP_aes_256_cbc, EVP_aes_256_cfb128, EVP_aes_256_ofb},
    };
    return table[level][mode]();
}

// The key the cipher is expected to use: zero-filled or cut to the key length.
QByteArray effectiveKey(const QByteArray& key, int length) {
    // left() returns at most the whole key, so the fill count can't be negative: for a length of
    // 16, a 3-byte key gets 13 zero bytes, while a 40-byte key is cut and gets none.
    QByteArray k = key.left(length);
    k.append(length - k.size(), '\0');
    return k;
}

// OpenSSL with its own padding off; `input` is already padded to whole blocks.
QByteArray referenceCrypt(const EVP_CIPHER* cipher, const QByteArray& key, const QByteArray& iv,
                          const QByteArray& input, bool encrypt) {
    // Owning the context here frees it on the early error returns as well as on success.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    // ECB uses no IV, and the caller passes an empty array for it, which becomes the null pointer
    // OpenSSL accepts in that case.
    const auto* v = iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData());
    // A failure is returned as text in place of cipher bytes, so the caller's comparison fails and
    // the test run goes on.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1)
        return "openssl init failed";
    // Set after the init and before any data goes in. With padding left on, encrypting 16 bytes
    // would give 32, and decrypting would try to strip what the tests want to see.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Whole blocks in give the same number of bytes out; the 32 bytes on top are slack that the
    // resize below cuts off.
    QByteArray out(input.size() + 32, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int finalWritten = 0;
    // The final call writes behind what the update wrote, hence o + written. It runs only if the
    // update succeeded, since written has no meaning otherwise.
    if (EVP_CipherUpdate(ctx.get(), o, &written,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + written, &finalWritten) != 1)
        return "openssl crypt failed";
    out.resize(written + finalWritten);
    return out;
}

// The padding rules written out independently of the class under test.
QByteArray referencePadded(const QByteArray& text, Padding padding) {
    // Ranges from 1 to 16 and is not 0 for full blocks: 15 bytes give 1, while 16 bytes and empty
    // text both give 16. The cases below differ in how they treat that 16.
    const int n = 16 - static_cast<int>(text.size() % 16);
    switch (padding) {
    // PKCS7 pads even a full block, and each pad byte holds the pad count: 13 bytes of text get
    // three bytes of 0x03.
    case QAESEncryption::PKCS7:
        return text + QByteArray(n, static_cast<char>(n));
    case QAESEncryption::ISO:
        // Full blocks and empty text stay as they are. Otherwise one 0x80 marks the end and zeros
        // fill the rest: 17 bytes give n = 15, so 0x80 and 14 zeros.
        return n == 16 ? text : text + '\x80' + QByteArray(n - 1, '\0');
    case QAESEncryption::ZERO:
        // The remainder turns an n of 16 into 0, so full blocks and empty text gain nothing.
        return text + QByteArray(n % 16, '\0');
    }
    // Reached only for a padding outside the enum; the text then stays unpadded.
    return text;
}

// The generator comes by reference, so successive calls continue one sequence and a fixed seed
// repeats the whole run. The distribution works on int because the standard doesn't define it for
// char types.
QByteArray randomBytes(std::mt19937& rng, int count) {
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray out(count, '\0');
    for (char& c : out)
        c = static_cast<char>(byte(rng));
    return out;
}

// --- FIPS-197 -------------------------------------------------------------------------------

struct Fips197Vector {
    Aes level;
    // Hex digits, two for each byte.
    const char* key;
    // Must be lower case, since it is compared as text with the output of toHex().
    const char* cipher;
};

// Holds no state; it exists so that the vectors below can each become a test of their own.
class Fips197 : public testing::TestWithParam<Fips197Vector> {};

TEST_P(Fips197, SingleBlockEcbMatchesAppendixC) {
    const auto& v = GetParam();
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    const QByteArray key = hex(v.key);

    // ZERO adds nothing to a full block, so the cipher text is exactly the published block and the
    // decoded text has nothing to strip.
    QAESEncryption zero(v.level, QAESEncryption::ECB, QAESEncryption::ZERO);
    EXPECT_EQ(zero.encode(plain, key).toHex(), QByteArray(v.cipher));
    EXPECT_EQ(zero.decode(hex(v.cipher), key).toHex(), plain.toHex());

    // PKCS7 adds a whole block to a full one; the first block is still the published one.
    QAESEncryption pkcs(v.level, QAESEncryption::ECB, QAESEncryption::PKCS7);
    const QByteArray padded = pkcs.encode(plain, key);
    ASSERT_EQ(padded.size(), 32);
    EXPECT_EQ(padded.left(16).toHex(), QByteArray(v.cipher));
}

INSTANTIATE_TEST_SUITE_P(
    KeySizes, Fips197,
    testing::Values(
        Fips197Vector{QAESEncryption::AES_128, "000102030405060708090a0b0c0d0e0f",
                      "69c4e0d86a7b0430d8cdb78070b4c55a"},
        Fips197Vector{QAESEncryption::AES_192, "000102030405060708090a0b0c0d0e0f1011121314151617",
                      "dda97ca4864cdfe06eaf70a0ec0d7191"},
        Fips197Vector{QAESEncryption::AES_256,
                      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                      "8ea2b7ca516745bfeafc49904b496089"}));

struct KeyScheduleVector {
    Aes level;
    const char* key;
    // Length of the schedule in 4-byte words, four for each round key: 10 rounds need 11 round
    // keys and so 44 words.
    int words;
    const char* firstDerivedWord; // w[Nk]
    const char* lastWord;         // w[4(Nr+1) - 1]
};

class KeySchedule : public testing::TestWithParam<KeyScheduleVector> {};

TEST_P(KeySchedule, MatchesAppendixA) {
    const auto& v = GetParam();
    const QByteArray key = hex(v.key);
    const QByteArray schedule = QAESEncryption::ExpandKey(v.level, QAESEncryption::ECB, key, true);
    // Key length in words: 4, 6 or 8. The schedule starts with the key itself, so this is also the
    // index of the first computed word.
    const int nk = static_cast<int>(key.size()) / 4;
    // A lower bound, because bytes may follow the schedule proper; KeyScheduleLayout pins down
    // what they are.
    ASSERT_GE(schedule.size(), 4 * v.words);
    EXPECT_EQ(schedule.left(key.size()), key);
    // Words are four bytes long, so with nk = 4 the first derived word is bytes 16 to 19.
    EXPECT_EQ(schedule.mid(4 * nk, 4).toHex(), QByteArray(v.firstDerivedWord));
    EXPECT_EQ(schedule.mid(4 * (v.words - 1), 4).toHex(), QByteArray(v.lastWord));
    // The schedule must not depend on the mode or on the last argument, so changing both at once
    // has to give the same bytes.
    EXPECT_EQ(QAESEncryption::ExpandKey(v.level, QAESEncryption::CBC, key, false), schedule);
}

INSTANTIATE_TEST_SUITE_P(
    KeySizes, KeySchedule,
    testing::Values(KeyScheduleVector{QAESEncryption::AES_128, "2b7e151628aed2a6abf7158809cf4f3c",
                                      44, "a0fafe17", "b6630ca6"},
                    KeyScheduleVector{QAESEncryption::AES_192,
                                      "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 52,
                                      "fe0c91f7", "01002202"},
                    KeyScheduleVector{
                        QAESEncryption::AES_256,
                        "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 60,
                        "9ba35411", "706c631e"}));

// The 44 words of the schedule take 176 bytes. A 16-byte tail follows, with the 4 key bytes beyond
// the key length first and 12 zeros after them. Those key bytes must not influence the schedule's
// length.
TEST(KeyScheduleLayout, SurplusKeyBytesAndZeroFillTrailTheSchedule) {
    const QByteArray key = "0123456789abcdefXYZW"; // 20 bytes for a 16-byte key
    const QByteArray schedule =
        QAESEncryption::ExpandKey(QAESEncryption::AES_128, QAESEncryption::ECB, key, true);
    EXPECT_EQ(schedule.size(), 176 + 16);
    EXPECT_EQ(schedule.mid(176), QByteArray("XYZW") + QByteArray(12, '\0'));
}

// --- every mode and padding against OpenSSL ----------------------------------------------------

using Configuration = std::tuple<Aes, Mode, Padding>;

class AgainstOpenSsl : public testing::TestWithParam<Configuration> {};

// Runs 66 pairs of text and key length for one configuration. The class gets the raw text and key,
// the reference gets them already padded and fitted, so both steps inside the class are checked
// along with the cipher.
TEST_P(AgainstOpenSsl, RandomInputsMatchInBothDirections) {
    const auto [level, mode, padding] = GetParam();
    const int keyLen = keyLength(level);
    // The seed is built from the configuration, which gives each one its own inputs and lets a
    // failure be repeated. AES_192, CBC and PKCS7 have the values 1, 1 and 1 and give 1111.
    std::mt19937 rng(1000u + 100u * level + 10u * mode + padding);
    // One object serves all the calls in the loops, so anything a call left behind would show as a
    // mismatch in a later one.
    QAESEncryption aes(level, mode, padding);

    // The lengths lie on and next to block boundaries, where the pad size jumps; the key lengths
    // do the same around the cut and fill point.
    for (int textLen : {0, 1, 15, 16, 17, 31, 32, 33, 100, 255, 1000}) {
        for (int keyBytes : {0, 3, keyLen - 1, keyLen, keyLen + 1, 40}) {
            SCOPED_TRACE("text " + std::to_string(textLen) + ", key " + std::to_string(keyBytes));
            QByteArray text = randomBytes(rng, textLen);
            // A last byte that is neither zero nor 0x80 makes every padding strip exactly.
            if (textLen > 0)
                text.back() = static_cast<char>(1 + rng() % 0x7f);
            const QByteArray key = randomBytes(rng, keyBytes);
            // The empty IV for ECB also makes referenceCrypt hand OpenSSL a null pointer.
            const QByteArray iv = mode == QAESEncryption::ECB ? QByteArray() : randomBytes(rng, 16);
            const QByteArray padded = referencePadded(text, padding);
            const QByteArray expected = referenceCrypt(referenceCipher(level, mode),
                                                       effectiveKey(key, keyLen), iv, padded, true);

            const QByteArray cipher = aes.encode(text, key, iv);
            EXPECT_EQ(cipher.toHex(), expected.toHex());
            // Decoding starts from OpenSSL's output, not from the class's own, so a mistake shared
            // by encode and decode can't cancel itself out.
            const QByteArray decoded = aes.decode(expected, key, iv);
            EXPECT_EQ(decoded.toHex(), padded.toHex());
            EXPECT_EQ(aes.removePadding(decoded), text);
            // The static calls must match the object's: Crypt gives what encode gives, and
            // Decrypt, like decode, leaves the padding on.
            EXPECT_EQ(QAESEncryption::Crypt(level, mode, text, key, iv, padding), cipher);
            EXPECT_EQ(QAESEncryption::Decrypt(level, mode, expected, key, iv, padding), decoded);
        }
    }
}

// Builds names such as AES256_CBC_PKCS7. Googletest wants unique names of letters, digits and
// underscores. The arrays are indexed by enum value, so they must follow the enums' order.
std::string configurationName(const testing::TestParamInfo<Configuration>& info) {
    static const char* const levels[] = {"AES128", "AES192", "AES256"};
    static const char* const modes[] = {"ECB", "CBC", "CFB", "OFB"};
    static const char* const paddings[] = {"ZERO", "PKCS7", "ISO"};
    const auto [level, mode, padding] = info.param;
    return std::string(levels[level]) + "_" + modes[mode] + "_" + paddings[padding];
}

INSTANTIATE_TEST_SUITE_P(
    AllConfigurations, AgainstOpenSsl,
    testing::Combine(
        testing::Values(QAESEncryption::AES_128, QAESEncryption::AES_192, QAESEncryption::AES_256),
        testing::Values(QAESEncryption::ECB, QAESEncryption::CBC, QAESEncryption::CFB,
                        QAESEncryption::OFB),
        testing::Values(QAESEncryption::ZERO, QAESEncryption::PKCS7, QAESEncryption::ISO)),
    configurationName);

// 7 is no named level. The short key makes the fallback visible in the key fill too, which must
// stop at 16 bytes for the results to agree.
TEST(AesLevel, UnknownLevelMeansAes128) {
    const QByteArray text = "level fallback";
    const QByteArray key = "key";
    const QByteArray iv(16, '\x5a');
    EXPECT_EQ(QAESEncryption::Crypt(static_cast<Aes>(7), QAESEncryption::CBC, text, key, iv,
                                    QAESEncryption::PKCS7),
              QAESEncryption::Crypt(QAESEncryption::AES_128, QAESEncryption::CBC, text, key, iv,
                                    QAESEncryption::PKCS7));
}

// --- padding and failures ------------------------------------------------------------------

TEST(AesPadding, EmptyTextUnderPkcs7IsOneFullPadBlock) {
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    const QByteArray cipher = aes.encode(QByteArray(), "abc");
    ASSERT_EQ(cipher.size(), 16);
    const QByteArray decoded = aes.decode(cipher, "abc");
    // The pad value equals the pad count, so a full pad block is sixteen bytes of 0x10.
    EXPECT_EQ(decoded, QByteArray(16, '\x10'));
    EXPECT_TRUE(aes.removePadding(decoded).isEmpty());
}

struct EncodedSizeCase {
    Padding padding;
    int textLen;
    int cipherLen;
};

// Only PKCS7 grows a full block, from 16 to 32 bytes. ZERO and ISO keep 16 and 0 unchanged and
// round 17 and 31 up to 32.
TEST(AesPadding, EncodedSizePerScheme) {
    const EncodedSizeCase cases[] = {
        {QAESEncryption::PKCS7, 16, 32}, {QAESEncryption::ZERO, 16, 16},
        {QAESEncryption::ISO, 16, 16},   {QAESEncryption::PKCS7, 15, 16},
        {QAESEncryption::ZERO, 0, 0},    {QAESEncryption::ISO, 0, 0},
        {QAESEncryption::ZERO, 17, 32},  {QAESEncryption::ISO, 31, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.padding) + "/" + std::to_string(c.textLen));
        QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::ECB, c.padding);
        EXPECT_EQ(aes.encode(QByteArray(c.textLen, 'a'), "k").size(), c.cipherLen);
    }
}

TEST(AesFailures, ChainedModesNeedA16ByteIv) {
    // Two whole blocks, so the length of the data can't be the reason for an empty result.
    const QByteArray blocks(32, 'c');
    for (Mode mode : {QAESEncryption::CBC, QAESEncryption::CFB, QAESEncryption::OFB}) {
        // Absent, one byte short and one byte long: an IV is neither filled up nor cut, unlike a
        // key.
        for (int ivLen : {0, 15, 17}) {
            SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(ivLen));
            QAESEncryption aes(QAESEncryption::AES_256, mode, QAESEncryption::PKCS7);
            const QByteArray iv(ivLen, 'i');
            EXPECT_TRUE(aes.encode("text", "key", iv).isEmpty());
            EXPECT_TRUE(aes.decode(blocks, "key", iv).isEmpty());
        }
    }
}

TEST(AesFailures, EcbIgnoresTheIv) {
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    const QByteArray withoutIv = aes.encode("text", "key", QByteArray());
    // Proves there is real output first; two empty results would also compare equal below.
    ASSERT_EQ(withoutIv.size(), 16);
    EXPECT_EQ(aes.encode("text", "key", QByteArray(15, 'i')), withoutIv);
    EXPECT_EQ(aes.decode(withoutIv, "key", QByteArray(15, 'i')), aes.decode(withoutIv, "key"));
}

// CFB and OFB could handle partial blocks as stream modes do, yet the class is held to whole
// blocks there as well.
TEST(AesFailures, DecodeNeedsWholeBlocksInEveryMode) {
    // A valid IV, which leaves the data length as the only cause for an empty result.
    const QByteArray iv(16, 'i');
    for (Mode mode :
         {QAESEncryption::ECB, QAESEncryption::CBC, QAESEncryption::CFB, QAESEncryption::OFB}) {
        for (int len : {1, 15, 17, 31}) {
            SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(len));
            QAESEncryption aes(QAESEncryption::AES_128, mode, QAESEncryption::ZERO);
            EXPECT_TRUE(aes.decode(QByteArray(len, 'x'), "key", iv).isEmpty());
        }
    }
}

TEST(AesFailures, UnknownModeGivesEmptyResults) {
    const QByteArray iv(16, 'i');
    // One past the last mode, one below the first and one far off, so both ends of the range are
    // covered.
    for (int mode : {4, -1, 100}) {
        SCOPED_TRACE(mode);
        QAESEncryption aes(QAESEncryption::AES_128, static_cast<Mode>(mode), QAESEncryption::PKCS7);
        EXPECT_TRUE(aes.encode("text", "key", iv).isEmpty());
        EXPECT_TRUE(aes.decode(QByteArray(16, 'x'), "key", iv).isEmpty());
    }
}

// The text has 17 bytes, one more than a block, and an unknown scheme gives no rule for filling
// the second. The whole result must then be empty, not just the first block.
TEST(AesFailures, UnknownPaddingNeverLeavesAPartialBlock) {
    QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::ECB, static_cast<Padding>(9));
    EXPECT_TRUE(aes.encode("seventeen bytes!!", "key").isEmpty());
}

struct StripCase {
    Padding padding;
    QByteArray input;
    QByteArray expected;
};

TEST(AesPadding, RemovePaddingRules) {
    // Built by count, because a string literal passed as a C string would end at its first zero
    // byte.
    const QByteArray z(3, '\0');
    // PKCS7 strips only a count from 1 to 127 that fits the data: "ab\x05" has 3 bytes, fewer than
    // 5, and stays whole. ISO skips trailing zeros and then needs a 0x80, otherwise it restores
    // nothing and removes nothing. ZERO removes the zeros at the end but leaves those further
    // inside.
    const StripCase cases[] = {
        {QAESEncryption::PKCS7, QByteArray("abc\x03\x03\x03"), "abc"},
        {QAESEncryption::PKCS7, QByteArray("ab\x07\x02"), "ab"}, // pad bytes are not checked
        {QAESEncryption::PKCS7, QByteArray("\x02\x02"), ""},
        {QAESEncryption::PKCS7, QByteArray("abc") + '\0', QByteArray("abc") + '\0'},
        {QAESEncryption::PKCS7, QByteArray("abc\x80"), QByteArray("abc\x80")},
        {QAESEncryption::PKCS7, QByteArray("abc\xff"), QByteArray("abc\xff")},
        {QAESEncryption::PKCS7, QByteArray("ab\x05"), QByteArray("ab\x05")},
        // The count is a signed byte: 0x80 is no pad even where 128 bytes would be there.
        {QAESEncryption::PKCS7, QByteArray(200, 'a') + '\x80', QByteArray(200, 'a') + '\x80'},
        {QAESEncryption::PKCS7, QByteArray(), QByteArray()},
        {QAESEncryption::ISO, QByteArray("ab\x80") + z, "ab"},
        {QAESEncryption::ISO, QByteArray("ab\x80"), "ab"},
        {QAESEncryption::ISO, QByteArray("ab\x7f") + z, QByteArray("ab\x7f") + z},
        {QAESEncryption::ISO, QByteArray("\x80") + z, ""},
        {QAESEncryption::ISO, z, z},
        {QAESEncryption::ISO, QByteArray(), QByteArray()},
        {QAESEncryption::ZERO, QByteArray("ab") + z, "ab"},
        {QAESEncryption::ZERO, QByteArray("a") + '\0' + 'b', QByteArray("a") + '\0' + 'b'},
        {QAESEncryption::ZERO, z, ""},
        {QAESEncryption::ZERO, QByteArray("ab"), "ab"},
        {static_cast<Padding>(5), QByteArray("ab") + z, QByteArray("ab") + z},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.padding) + ": " + c.input.toHex().toStdString());
        // Compared as hex, so that zeros and bytes above 0x7f are readable when a case fails.
        EXPECT_EQ(QAESEncryption::RemovePadding(c.input, c.padding).toHex(), c.expected.toHex());
        // Level and mode have no part in stripping; the member must give the same result as the
        // static function.
        QAESEncryption aes(QAESEncryption::AES_128, QAESEncryption::ECB, c.padding);
        EXPECT_EQ(aes.removePadding(c.input).toHex(), c.expected.toHex());
    }
}

} // namespace
