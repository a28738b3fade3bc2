/*
 * Makes pseudo-random payloads that a seed reproduces, and hashes files so that a copy can be
 * compared with its source. `writeRandom` hashes the blocks as it writes them, so its result can
 * be set against `sha256` of the received file without reading the source again. For folders,
 * `tree` applies `sha256` to each file it finds.
 */
#include "bench/BenchFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace BenchFiles {
namespace {

constexpr qint64 kBlock = 1 << 20;

// OpenSSL rather than QCryptographicHash: it uses the CPU's SHA instructions, which keeps
// checking several 2 GiB files from dominating the run.
class Sha256 {
public:
    Sha256() : ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    }
    void add(const char* data, qint64 size) { EVP_DigestUpdate(ctx.get(), data, size_t(size)); }
    // Ends the digest, so it is called once per object and after the last `add`.
    QByteArray hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx.get(), out, &length);
        return QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex();
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx;
};

void fillRandom(std::vector<quint64>& words, std::mt19937_64& rng) {
    for (quint64& w : words)
        w = rng();
}

} // namespace

QByteArray writeRandom(const QString& path, qint64 size, quint64 seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    std::mt19937_64 rng(seed);
    std::vector<quint64> words(kBlock / sizeof(quint64));
    const char* bytes = reinterpret_cast<const char*>(words.data());
    Sha256 hash;
    // The last block may be short: 2.5 MiB is written as 1, 1 and 0.5 MiB, and `left` ends below
    // zero.
    for (qint64 left = size; left > 0; left -= kBlock) {
        fillRandom(words, rng);
        const qint64 n = qMin(left, kBlock);
        if (f.write(bytes, n) != n)
            return {};
        hash.add(bytes, n);
    }
    // The flush hands Qt's buffer to the system first; fsync alone would miss bytes still held
    // there.
    if (!f.flush() || ::fsync(f.handle()) != 0)
        return {};
    return hash.hex();
}

bool writeSmallFiles(const QString& folder, int count, int size, quint64 seed) {
    if (!QDir().mkpath(folder))
        return false;
    std::mt19937_64 rng(seed);
    // The extra word covers a size that is no multiple of 8: 100 bytes need 12 + 1 words, 104
    // bytes.
    std::vector<quint64> words(size_t(size) / sizeof(quint64) + 1);
    for (int i = 0; i < count; ++i) {
        fillRandom(words, rng);
        // The file closes at the end of each turn, which empties its buffer before the sync after
        // the loop.
        QFile f(QString("%1/f%2").arg(folder).arg(i, 5, 10, QChar('0')));
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(reinterpret_cast<const char*>(words.data()), size) != size)
            return false;
    }
    ::sync();
    return true;
}

QByteArray sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::vector<char> block(kBlock);
    Sha256 hash;
    for (qint64 n; (n = f.read(block.data(), kBlock)) > 0;)
        hash.add(block.data(), n);
    return hash.hex();
}

std::map<QString, QByteArray> tree(const QString& root) {
    std::map<QString, QByteArray> out;
    // Lists files alone, so an empty folder leaves no entry.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        out[QDir(root).relativeFilePath(file)] = sha256(file);
    }
    return out;
}

} // namespace BenchFiles
