/*
 * Reads one file out of a multipart body without buffering it. The constructor consumes the part
 * header and works out the file's size, read() then hands out content bytes up to that size, and
 * watchForDelimiter() checks each piece for the start of another part. readSize is the content
 * offset that ties them together. transfer() drives read() until it yields nothing more and writes
 * each piece to disk.
 */
#include "http/UploadInputStream.h"

#include "http/HttpParse.h"
#include "http/HttpReader.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {
[[noreturn]] void uploadFailed() {
    throw std::runtime_error("File upload failed");
}
} // namespace

UploadInputStream::UploadInputStream(HttpReader* reader, long long contentLength) : reader(reader) {
    long long total = 0;
    long long closing = -1;
    for (int n = 0;; ++n) {
        if (n == maxHeaderLines)
            uploadFailed();
        const auto line = reader->readLine(maxHeaderLineBytes, true);
        if (!line)
            uploadFailed();
        total += line->size();
        if (n == 0) {
            if (!line->startsWith("--") || line->size() <= 4)
                uploadFailed();
            // The closing delimiter is CR LF, the boundary line without its CR LF, "--", CR LF.
            closing = line->size() + 4;
            delimiter = "\r\n" + line->chopped(2);
            continue;
        }
        if (*line == "\r\n")
            break; // the part header ends at its blank line, Content-Type or not
        if (const auto name = HttpParse::uploadFileName(*line))
            fileName = *name;
    }
    if (fileName.isEmpty())
        fileName = QUuid::createUuid().toString();
    // total holds every header line with its line ending, the boundary and the blank line
    // included, so what remains is content alone.
    fileSize = contentLength - closing - total;
    if (fileSize < 0)
        uploadFailed();
    matcher.setPattern(delimiter);
}

void UploadInputStream::watchForDelimiter(const char* data, int n) {
    // A delimiter that began in the bytes before this piece.
    const int reach = std::min<int>(n, int(delimiter.size()) - 1);
    // A match here must begin in tail, because neither half is long enough to hold a whole
    // delimiter.
    const QByteArray seam = tail + QByteArray(data, reach);
    qsizetype at = matcher.indexIn(seam);
    if (at >= 0) {
        // tail starts at content offset readSize - tail.size(). With readSize 100, a tail of 6 and
        // a match at 2, the other part began at 96, in bytes already handed out.
        otherPart = readSize - tail.size() + at;
        return;
    }
    at = matcher.indexIn(data, n);
    if (at >= 0) {
        otherPart = readSize + at;
        return;
    }
    const int keep = std::min<int>(int(delimiter.size()) - 1, n);
    // Pieces shorter than the delimiter add to the old tail instead of replacing it, so a
    // delimiter spread over several small receives is still found.
    tail = (tail + QByteArray(data + n - keep, keep)).right(delimiter.size() - 1);
}

int UploadInputStream::read(void* buf, int len) {
    if (readSize >= fileSize || otherPart >= 0)
        return -1;
    // Never asks for more than the content, which leaves the closing delimiter unread in the
    // reader.
    const int want = int(std::min<long long>(len, fileSize - readSize));
    const int got = reader->read(buf, want);
    if (got <= 0)
        return got;
    watchForDelimiter(static_cast<const char*>(buf), got);
    if (otherPart >= 0) {
        // Only the bytes before the delimiter count. When it began in an earlier piece the
        // difference is negative, so nothing is kept and the content ends at once.
        const int kept = int(std::max<long long>(0, otherPart - readSize));
        readSize += kept;
        return kept > 0 ? kept : -1;
    }
    readSize += got;
    return got;
}

long long transfer(IOInter* from, QFile* to, const std::function<bool(long long)>& mayWrite) {
    constexpr int piece = 128 * 1024;
    std::vector<char> buffer(piece);
    long long total = 0;
    for (;;) {
        const int n = from->read(buffer.data(), piece);
        // The end of the content and a client that closed both stop here, so the caller has to
        // compare the total with the expected size.
        if (n <= 0)
            return total;
        if ((mayWrite && !mayWrite(n)) || to->write(buffer.data(), n) != n)
            return -1;
        total += n;
    }
}
