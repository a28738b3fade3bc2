/*
 * Tests the two transformations of the mUtils class: chat text to and from hex-encoded
 * AES-256/ECB, and the reversible scrambling of binary payloads. The cipher tests compare with
 * OpenSSL, then cover key fitting, malformed input and the stored default key. The scrambler tests
 * check bytes against a formula that depends on the position in the stream, which is why sender
 * and receiver may cut the stream differently as long as both pass the right position. Scrambling
 * works in place, so the tests keep an untouched copy for comparison.
 */
#include "crypto/mUtils.h"

#include "BuildSettings.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// AES-256/ECB with OpenSSL's own PKCS7 padding; the key is zero-filled or cut to 32 bytes.
QByteArray referenceEcb256(const QByteArray& plain, const QByteArray& key) {
    // Keys are fitted in bytes, not characters, so a multi-byte character may be cut in the
    // middle.
    QByteArray k = key.left(32);
    k.append(32 - k.size(), '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    // PKCS7 adds between 1 and 16 bytes, so 16 bytes on top of the text are enough.
    QByteArray out(plain.size() + 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int finalWritten = 0;
    // Padding is on by default in OpenSSL and is left so; the final call writes the last padded
    // block. An error returns plain text, which can't equal the expected hex once encoded.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(k.constData()), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &written,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + written, &finalWritten) != 1)
        return "openssl failed";
    out.resize(written + finalWritten);
    return out;
}

// Plain ASCII, so its 32 characters are also 32 UTF-8 bytes, exactly one full key.
const QString kThirtyTwo = QStringLiteral("0123456789abcdefghijklmnopqrstuv");

// --- chat text encryption ------------------------------------------------------------------

TEST(MessageCipher, RoundTripsAndHexLengthFollowsUtf8Size) {
    // The lengths 15, 16 and 17 surround a block boundary; the other texts have characters of two,
    // three and four UTF-8 bytes.
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QString(15, QLatin1Char('a')),
        QString(16, QLatin1Char('a')),
        QString(17, QLatin1Char('a')),
        QStringLiteral("你好，世界"),
        QStringLiteral("emoji 😀 and ümlauts"),
        QString(700, QChar(0x4e2d)),
    };
    const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]*$"));
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        const QByteArray cipher = mUtils::encMessage(text, QStringLiteral("group key"));
        // Padding gives size / 16 + 1 blocks of 32 hex digits. 15 bytes make 32 digits and 16 make
        // 64. The size counts UTF-8 bytes: 700 characters of 3 bytes are 2100 bytes, so 132 blocks
        // and 4224 digits.
        EXPECT_EQ(cipher.size(), 32 * (text.toUtf8().size() / 16 + 1));
        EXPECT_TRUE(lowerHex.match(QString::fromLatin1(cipher)).hasMatch());
        EXPECT_EQ(mUtils::decMessage(QString::fromLatin1(cipher), QStringLiteral("group key")),
                  text);
    }
}

TEST(MessageCipher, IsAes256EcbOfTheUtf8Bytes) {
    // Empty, short, exact, too long and not ASCII; the last key has two characters but six bytes.
    const QString keys[] = {QString(), QStringLiteral("abc"), kThirtyTwo,
                            kThirtyTwo + QStringLiteral("beyond"), QStringLiteral("钥匙")};
    const QString text = QStringLiteral("Hello, 世界! A text that spans more than one block.");
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(mUtils::encMessage(text, key),
                  referenceEcb256(text.toUtf8(), key.toUtf8()).toHex());
    }
}

TEST(MessageCipher, KeyBytesBeyond32AreIgnored) {
    const QString text = QStringLiteral("same key, different tails");
    const QString keyA = kThirtyTwo + QStringLiteral("tail A");
    const QString keyB = kThirtyTwo + QStringLiteral("other tail B");
    EXPECT_EQ(mUtils::encMessage(text, keyA), mUtils::encMessage(text, keyB));
    EXPECT_EQ(mUtils::decMessage(QString::fromLatin1(mUtils::encMessage(text, keyA)), keyB), text);

    // Index 31 is the last byte that counts. Changing it must change the result, which rules out a
    // cut that comes too early.
    QString lastByteDiffers = kThirtyTwo;
    lastByteDiffers[31] = QLatin1Char('!');
    EXPECT_NE(mUtils::encMessage(text, lastByteDiffers), mUtils::encMessage(text, kThirtyTwo));
}

TEST(MessageCipher, EmptyKeyMeansThirtyTwoZeroBytes) {
    const QString text = QStringLiteral("unconfigured");
    // U+0000 is a single zero byte in UTF-8, so the second key is 32 zero bytes spelled out.
    EXPECT_EQ(mUtils::encMessage(text, QString()), mUtils::encMessage(text, QString(32, QChar(0))));
}

TEST(MessageCipher, MalformedCipherTextGivesEmptyText) {
    const QString valid = QString::fromLatin1(mUtils::encMessage(QStringLiteral("x"), "k"));
    ASSERT_EQ(valid.size(), 32);
    // None of these is a positive number of whole blocks. The second still contains the hex digits
    // d, e and e, too few for a block; the last has 30 digits, so 15 bytes.
    const QString inputs[] = {
        QString(),
        QStringLiteral("no digits here!"),
        valid + QStringLiteral("ab"), // 34 digits: 17 bytes
        valid.left(30),
    };
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(mUtils::decMessage(input, "k"), QString());
    }
}

TEST(MessageCipher, NonHexCharactersAreSkipped) {
    const QString text = QStringLiteral("spaced out");
    const QString cipher = QString::fromLatin1(mUtils::encMessage(text, "k"));
    // Upper-cases the digits and puts a space, a line break and a hyphen behind each group of
    // four, so case and foreign characters are tested together.
    QString noisy;
    for (int i = 0; i < cipher.size(); i += 4)
        noisy += cipher.mid(i, 4).toUpper() + QStringLiteral(" \n-");
    EXPECT_EQ(mUtils::decMessage(noisy, "k"), text);
}

// The shipped default chat key is stored encrypted under the storage key; both build settings
// must agree with this cipher or unconfigured copies could not talk to each other.
TEST(MessageCipher, StoredDefaultKeyDecodesUnderTheStorageKey) {
    const QString stored = QString::fromLatin1(BuildSettings::defaultMessageKeyStored);
    const QString storageKey = QString::fromUtf8(BuildSettings::storageKey);
    const QString clear = mUtils::decMessage(stored, storageKey);
    ASSERT_FALSE(clear.isEmpty());
    // Qt turns invalid UTF-8 into this character, so its presence would mean the key did not fit
    // the stored text.
    EXPECT_FALSE(clear.contains(QChar::ReplacementCharacter));
    // Encrypting again must give the very same text, which also fixes the stored form to
    // lower-case hex without separators.
    EXPECT_EQ(QString::fromLatin1(mUtils::encMessage(clear, storageKey)), stored);
}

// --- payload scrambling --------------------------------------------------------------------

std::vector<signed char> bytesOf(std::initializer_list<int> values) {
    // Takes int so that callers can write 0xff without a cast; it is stored as -1.
    std::vector<signed char> out;
    for (int v : values)
        out.push_back(static_cast<signed char>(v));
    return out;
}

std::vector<signed char> randomPayload(std::size_t size, unsigned seed) {
    // The seed fixes the content, so a failing case can be repeated.
    std::mt19937 rng(seed);
    std::vector<signed char> out(size);
    for (auto& b : out)
        b = static_cast<signed char>(rng());
    return out;
}

struct KnownScramble {
    // Place of the first byte in the whole stream, not in the buffer.
    long long position;
    std::vector<signed char> scrambled;
};

// A byte b becomes (b - 1) ^ (position % 256), with the position rising by one per byte. At 0, the
// byte 0x00 wraps to 0xff and stays so, 0x01 gives 0 ^ 1 = 1 and 0x02 gives 1 ^ 2 = 3. Position
// 256 repeats position 0.
TEST(PayloadScrambler, KnownBytes) {
    const auto plain = bytesOf({0x00, 0x01, 0x02});
    const KnownScramble cases[] = {
        {0, bytesOf({0xff, 0x01, 0x03})},
        {256, bytesOf({0xff, 0x01, 0x03})},
        {1, bytesOf({0xfe, 0x02, 0x02})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        auto buf = plain;
        mUtils::encData(buf.data(), 3, 0, c.position);
        EXPECT_EQ(buf, c.scrambled);
        mUtils::decData(buf.data(), 3, 0, c.position);
        EXPECT_EQ(buf, plain);
    }
}

// Lengths around the vectorised lane size, an offset and guard bytes on both sides, against
// the per-byte definition.
TEST(PayloadScrambler, MatchesPerByteDefinitionAndStaysInRange) {
    constexpr int kOffset = 5;
    constexpr int kGuard = 7;
    for (int length : {1, 15, 16, 63, 64, 65, 127, 128, 129, 200, 1000}) {
        // 255 wraps the pattern after one byte, 300 starts it at 44, and the last value needs more
        // than 32 bits and starts it at 77.
        for (long long position : {0LL, 1LL, 255LL, 300LL, (1LL << 40) + 77}) {
            SCOPED_TRACE(std::to_string(length) + " at " + std::to_string(position));
            const auto original = randomPayload(kOffset + length + kGuard, length);
            auto buf = original;
            mUtils::encData(buf.data(), length, kOffset, position);
            for (int i = 0; i < static_cast<int>(buf.size()); ++i) {
                const auto b = static_cast<std::uint8_t>(original[i]);
                const bool inside = i >= kOffset && i < kOffset + length;
                // Counted from the first scrambled byte: at offset 5 and position 0, buffer index
                // 5 has pattern 0. For bytes in front of the offset the value is not used.
                const auto pattern = static_cast<std::uint8_t>((position + i - kOffset) % 256);
                const auto expected = inside ? static_cast<std::uint8_t>((b - 1) ^ pattern) : b;
                ASSERT_EQ(static_cast<std::uint8_t>(buf[i]), expected) << "byte " << i;
            }
            mUtils::decData(buf.data(), length, kOffset, position);
            EXPECT_EQ(buf, original);
        }
    }
}

// A negative length must count as nothing to do and not turn into a huge unsigned size.
TEST(PayloadScrambler, NonPositiveLengthChangesNothing) {
    const auto original = randomPayload(32, 3);
    for (int length : {0, -1, -100}) {
        auto buf = original;
        mUtils::encData(buf.data(), length, 4, 0);
        mUtils::decData(buf.data(), length, 4, 0);
        EXPECT_EQ(buf, original) << length;
    }
}

TEST(PayloadScrambler, ChunkingDoesNotMatter) {
    constexpr int kMiB = 1 << 20;
    const auto original = randomPayload(3 * kMiB, 42);

    auto whole = original;
    mUtils::encData(whole.data(), 3 * kMiB, 0, 0);
    // Without this check, a function that did nothing would pass the comparisons below.
    ASSERT_NE(whole, original);

    // As the stream sender does: each chunk in its own buffer at offset 0.
    std::vector<signed char> chunked;
    std::vector<signed char> chunk(kMiB);
    for (int c = 0; c < 3; ++c) {
        std::copy_n(original.begin() + c * kMiB, kMiB, chunk.begin());
        // The position tells where the chunk belongs in the stream. 1 MiB is a multiple of 256, so
        // these chunks all begin at pattern 0; the uneven pieces below begin in the middle of it.
        mUtils::encData(chunk.data(), kMiB, 0, static_cast<long long>(c) * kMiB);
        chunked.insert(chunked.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(chunked, whole);

    // Unscramble with uneven pieces addressed by offset, as behind a record header.
    const int pieces[] = {1000, 777777, kMiB + 3, 1, 3 * kMiB - 1000 - 777777 - kMiB - 3 - 1};
    int done = 0;
    for (int piece : pieces) {
        // Here the buffer is the whole stream, so offset and position are the same number.
        mUtils::decData(whole.data(), piece, done, done);
        done += piece;
    }
    // The last piece is computed as the remainder; this guards the sum if a piece is changed.
    ASSERT_EQ(done, 3 * kMiB);
    EXPECT_EQ(whole, original);
}

} // namespace
