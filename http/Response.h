#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>

class QFile;
class TCPClient;

// The one answer of a connection: a status line and fields, then bytes, a text or a file
// (with the byte range the request asked for).
class Response {
public:
    explicit Response(TCPClient* client);

    static const QString HTTP_VERSION;
    static const QString HTML_CONTEXT_TYPE;
    static const QString TEXT_CONTEXT_TYPE;
    static const QString STREAM_CONTEXT_TYPE;
    static const QString STREAM_CONTEXT_JSON;
    static const QString WS_MAGIC;

    void setStatus(int code, const QString& text);
    int getStatus() const { return status; }
    void addHeader(const QString& name, const QString& value) { headers[name] = value; }
    void setContentType(const QString& type) { addHeader(QStringLiteral("Content-Type"), type); }
    void setContentLength(long long n);
    long long getContentLength() const { return contentLength; }
    void setRangeLength(const QList<qint64>& range) { rangeLength = range; }
    // `end` is exclusive.
    void setContentRange(long long first, long long end, long long total);
    // The status line, then every field in the order of their names' character codes.
    QString createHeader() const;

    void writeBytes(const QByteArray& bytes, const QString& contentType);
    void writeString(const QString& text, const QString& contentType);
    void writeString(const QString& text); // labelled as JSON, whatever it holds
    void write404();
    void write405();
    void write500();
    void write500(const QString& message);
    void write302(const QString& body, const QString& location);
    // A status and nothing else: no body, no content type.
    void writeStatusOnly(int code, const QString& text);
    // The file, or the requested part of it: 206 with Content-Range, or 416 when the range
    // starts at or past the end or ends before it starts; 404 when it cannot be opened.
    void writeFile(QFile& file);
    void writeFile(const QString& path);
    // The answer that opens a WebSocket channel; nothing when `key` is empty.
    void writeWebSocket(const QString& key);

    // Something has been sent: a second answer would only garble the first.
    bool isWritten() const { return written; }

    static QString getContentTypeByName(const QString& name);

private:
    bool sendAll(const char* data, qsizetype size, int flags = 0);
    void writeRangeNotSatisfiable(long long size);

    TCPClient* tcpClient;
    int status = 200;
    long long contentLength = 0;
    std::map<QString, QString> headers;
    QList<qint64> rangeLength;
    bool written = false;
};

// A file's bytes to the socket, from its current position: all of it, or `length` bytes. The
// bytes sent, or -1 when a send fails.
long long transferData(QFile* file, TCPClient* client);
long long transferData(QFile* file, TCPClient* client, long long length);
