#pragma once

#include "base/IOInter.h"

#include <QByteArray>
#include <QByteArrayMatcher>
#include <QString>

#include <QtGlobal>

#include <functional>

class HttpReader;

// The file in the first part of a multipart body, as a byte source. The constructor reads the
// part's header; the content then runs up to the closing delimiter, whose length the boundary
// line gives, so its size is known before a byte of it is read. Should a further part's
// delimiter turn up inside, the content ends there instead (morePartsAt()).
class UploadInputStream : public IOInter {
public:
    // Throws std::runtime_error "File upload failed" when the part header is cut short, too
    // long, or leaves no room for the content.
    UploadInputStream(HttpReader* reader, long long contentLength);

    static constexpr int maxHeaderLines = 32;
    static constexpr int maxHeaderLineBytes = 64 * 1024;

    long long setSeek(long long) override { return 0; }
    long long getSeek() override { return 0; }
    // Up to `len` content bytes, one receive at most; -1 once the content is over, 0 when the
    // client closed.
    int read(void* buf, int len) override;
    int write(const char*, int) override { return 0; }
    long long getFileSize() override { return fileSize; }
    void close() override {}

    const QString& getFileName() const { return fileName; }
    long long getReadSize() const { return readSize; }
    // The content offset at which another part began, or -1.
    long long morePartsAt() const { return otherPart; }

private:
    void watchForDelimiter(const char* data, int n);

    HttpReader* reader;
    QString fileName;
    long long fileSize = 0;
    long long readSize = 0;
    long long otherPart = -1;
    QByteArray delimiter;
    QByteArrayMatcher matcher;
    QByteArray tail; // the last bytes handed out, where a delimiter may have begun
};

// Copies `from` to the open file `to` in large pieces, asking `mayWrite` (when given) before
// each; the bytes copied, or -1 when a write fails or is not allowed.
class QFile;
long long transfer(IOInter* from, QFile* to,
                   const std::function<bool(long long bytes)>& mayWrite = {});
