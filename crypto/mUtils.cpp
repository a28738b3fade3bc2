#include "crypto/mUtils.h"

#include "crypto/QAESEncryption.h"
#include "platform/FileManagerEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <cstdint>

QByteArray mUtils::encMessage(const QString& text, const QString& key) {
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    return aes.encode(text.toUtf8(), key.toUtf8(), QByteArray()).toHex();
}

QString mUtils::decMessage(const QString& cipherText, const QString& key) {
    const QByteArray cipher = QByteArray::fromHex(cipherText.toUtf8());
    QAESEncryption aes(QAESEncryption::AES_256, QAESEncryption::ECB, QAESEncryption::PKCS7);
    const QByteArray plain = aes.decode(cipher, key.toUtf8(), QByteArray());
    return QString::fromUtf8(QAESEncryption::RemovePadding(plain, QAESEncryption::PKCS7));
}

namespace {

// The scrambling runs over every byte of a transfer. GCC's -O2 cost model vectorises only loops
// that need no scalar epilogue, so the work goes in fixed-size lanes of a known trip count, with
// the XOR pattern taken from the induction variable; a scalar loop finishes the tail.
template <typename ByteOp>
void transformBytes(signed char* buf, int length, int offset, long long position, ByteOp op) {
    constexpr int kLane = 64;
    auto* p = reinterpret_cast<std::uint8_t*>(buf + offset);
    const auto start = static_cast<std::uint8_t>(position); // the pattern repeats every 256
    int k = 0;
    for (; length - k >= kLane; k += kLane) {
        std::uint8_t* lane = p + k;
        const auto base = static_cast<std::uint8_t>(start + k);
        for (int j = 0; j < kLane; ++j)
            lane[j] = op(lane[j], static_cast<std::uint8_t>(base + j));
    }
    for (; k < length; ++k)
        p[k] = op(p[k], static_cast<std::uint8_t>(start + k));
}

} // namespace

void mUtils::encData(signed char* buf, int length, int offset, long long position) {
    transformBytes(buf, length, offset, position, [](std::uint8_t b, std::uint8_t pattern) {
        return static_cast<std::uint8_t>((b - 1) ^ pattern);
    });
}

void mUtils::decData(signed char* buf, int length, int offset, long long position) {
    transformBytes(buf, length, offset, position, [](std::uint8_t b, std::uint8_t pattern) {
        return static_cast<std::uint8_t>((b ^ pattern) + 1);
    });
}

void mUtils::setFileAssociation(bool enable) {
    if (enable)
        platform::writeFileManagerEntries(QCoreApplication::applicationFilePath());
    else
        platform::removeFileManagerEntries();
}

namespace {

// A dangling symbolic link counts as taken: writing through it would create its target,
// wherever that is.
bool nameTaken(const QString& path) {
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

QString numberedName(const QString& name, int n) {
    const QString mark = QStringLiteral("(%1)").arg(n);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return name + mark;
    return name.left(dot) + mark + name.mid(dot);
}

} // namespace

QString mUtils::avoidDuplication(const QFileInfo& target) {
    QString path = target.filePath();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (!nameTaken(path))
        return target.filePath();
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    for (int n = 1; n <= 65534; ++n) {
        const QString candidate = folder + numberedName(name, n);
        if (!nameTaken(candidate))
            return candidate;
    }
    return target.filePath();
}

QString mUtils::createMultipleFolders(const QString& path) {
    if (QDir(path).exists())
        return path;
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        QDir().mkdir(path);
        return path;
    }
    // The parent's text is kept as given ("" for the file-system root), so the folder is
    // made from the whole joined path and never relative to the working folder.
    const QString parent = createMultipleFolders(path.left(slash));
    const QString last = path.mid(slash + 1);
    const QString joined = parent + u'/' + last;
    if (!last.isEmpty())
        QDir().mkdir(joined);
    return joined;
}

bool mUtils::staysInside(const QString& relativeName) {
    if (relativeName.isEmpty())
        return false;
    const QString name = QString(relativeName).replace(u'\\', u'/');
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.startsWith(u'/') || drive.match(name).hasMatch())
        return false;
    // A name that cleans to "." is the folder itself, not something inside it.
    const QString cleaned = QDir::cleanPath(name);
    return cleaned != QStringLiteral(".") && cleaned != QStringLiteral("..") &&
           !cleaned.startsWith(QStringLiteral("../"));
}
