/*
 * Writes a log line when a transfer starts and another when an entry ends, all under one logging
 * category. The side picks the word before the peer, and entry names are escaped first, so a name
 * cannot split its line. No state is kept between the calls.
 */
#include "transfer/stream/TransferLog.h"

#include "base/Utils.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/Log.h"

namespace TransferLog {

namespace {
const char* direction(Side side) {
    return side == Side::Sending ? "to" : "from";
}
} // namespace

QString quoted(const QString& name) {
    QString out = QStringLiteral("\"");
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

void started(Side side, const QString& peer, const char* protocol,
             const std::vector<LFile*>& entries) {
    long long total = 0;
    for (const LFile* e : entries)
        total += e->getFileSize();
    qCInfo(lcTransfer).noquote() << "transfer" << direction(side) << peer
                                 << QStringLiteral("(%1) started:").arg(QLatin1String(protocol))
                                 << entries.size() << "entries," << Utils::computeSize(total);
}

void ended(Side side, const QString& peer, const LFile& entry, bool ok) {
    const QString what = entry.isDirectory() || entry.getFileType() == LFile::FILE_TYPE_FOLDER
                             ? QStringLiteral("folder")
                             : QStringLiteral("file");
    if (ok) {
        qCInfo(lcTransfer).noquote()
            << what << quoted(entry.getFileName()) << direction(side) << peer << "ended: done";
        return;
    }
    const Outcome outcome = entry.getOutcome();
    if (!outcome.failed()) {
        qCWarning(lcTransfer).noquote() << what << quoted(entry.getFileName()) << direction(side)
                                        << peer << "failed without an outcome";
        return;
    }
    const QString detail = outcome.detail.isEmpty() ? QString() : " - " + outcome.detail;
    // Brackets and detail are joined before streaming, because the stream puts a space between
    // separate items; an empty detail thus adds nothing, not even a trailing space.
    qCInfo(lcTransfer).noquote() << what << quoted(entry.getFileName()) << direction(side) << peer
                                 << "ended:" << outcome.name()
                                 << "(" + outcome.text() + ")" + detail;
}

} // namespace TransferLog
