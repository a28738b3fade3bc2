#pragma once

#include <QByteArray>
#include <QObject>

#include <array>
#include <cstdint>

// AES (FIPS-197) over whole byte arrays: one object is one configuration of key size, block mode
// and padding. It keeps no data between calls, so a fresh object per operation is the usual use;
// an object must not be shared between threads because the rounds work on a per-object state.
class QAESEncryption : public QObject {
    Q_OBJECT

public:
    // Fixed underlying types: callers pass plain numbers, and out-of-range values must be
    // representable so that they can be rejected (Mode) or fall back to AES-128 (Aes).
    enum Aes : int { AES_128 = 0, AES_192 = 1, AES_256 = 2 };
    enum Mode : int { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };
    enum Padding : int { ZERO = 0, PKCS7 = 1, ISO = 2 };

    QAESEncryption(Aes level, Mode mode, Padding padding);

    static QByteArray Crypt(Aes level, Mode mode, const QByteArray& rawText, const QByteArray& key,
                            const QByteArray& iv = QByteArray(), Padding padding = ISO);
    static QByteArray Decrypt(Aes level, Mode mode, const QByteArray& rawText,
                              const QByteArray& key, const QByteArray& iv = QByteArray(),
                              Padding padding = ISO);
    static QByteArray ExpandKey(Aes level, Mode mode, const QByteArray& key, bool isEncryptionKey);
    static QByteArray RemovePadding(const QByteArray& rawText, Padding padding);

    // Empty result on failure: wrong-sized IV outside ECB, an unknown mode, or an unknown
    // padding that would leave a partial block.
    QByteArray encode(const QByteArray& rawText, const QByteArray& key,
                      const QByteArray& iv = QByteArray());
    // The padding stays on; also empty when the input is not a whole number of blocks.
    QByteArray decode(const QByteArray& rawText, const QByteArray& key,
                      const QByteArray& iv = QByteArray());
    QByteArray removePadding(const QByteArray& rawText);
    // The flag exists for interface symmetry; encryption and decryption share one schedule.
    QByteArray expandKey(const QByteArray& key, bool isEncryptionKey);

private:
    static constexpr int kNb = 4;        // block size in 32-bit words
    static constexpr int kBlockLen = 16; // block length in bytes

    void addRoundKey(int round, const QByteArray& expKey);
    void subBytes();
    void shiftRows();
    void mixColumns();
    void invSubBytes();
    void invShiftRows();
    void invMixColumns();
    // Both transform the 16 bytes at `block` in place.
    void cipher(const QByteArray& expKey, std::uint8_t* block);
    void invCipher(const QByteArray& expKey, std::uint8_t* block);
    // The OFB key stream for `size` bytes (a whole number of blocks).
    QByteArray ofbStream(const QByteArray& expKey, const QByteArray& iv, qsizetype size);
    QByteArray getPadding(qsizetype currSize, int alignment) const;
    static QByteArray byteXor(const QByteArray& a, const QByteArray& b);

    const int m_nk;
    const int m_keyLen;
    const int m_nr;
    const Aes m_level;
    const Mode m_mode;
    const Padding m_padding;
    const std::array<std::uint8_t, 256> m_sbox;
    const std::array<std::uint8_t, 256> m_invSbox;
    const std::array<std::uint8_t, 11> m_rcon;
    std::uint8_t* m_state = nullptr; // the block being transformed, only during cipher/invCipher
};
