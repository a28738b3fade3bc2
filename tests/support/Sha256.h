#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <openssl/evp.h>

#include <memory>

// SHA-256 through OpenSSL, which keeps up with files of several GiB; a program that includes
// this links OpenSSL::Crypto.
class Sha256 {
public:
    Sha256() : context(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    }
    void add(const char* data, qsizetype size) {
        EVP_DigestUpdate(context.get(), data, std::size_t(size));
    }
    void add(const QByteArray& bytes) { add(bytes.constData(), bytes.size()); }
    // The digest as lower-case hex; the object is spent afterwards.
    QByteArray hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context.get(), digest, &size);
        return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(size)).toHex();
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context;
};

// The hash of a file's content as hex, or "missing PATH", which no hash equals.
inline QByteArray sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "missing " + path.toUtf8();
    Sha256 h;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 got; (got = f.read(piece.data(), piece.size())) > 0;)
        h.add(piece.constData(), got);
    return h.hex();
}
