#pragma once

#include "http/CaseInsensitiveMap.h"
#include "http/UploadResult.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class HttpReader;
class TCPClient;
class UploadInputStream;

// One request: what its header said, and the rest of the connection for the handler to read
// at most once (the body, or one uploaded file).
class Request {
public:
    Request(TCPClient* client, HttpReader* reader);

    // Bodies are small JSON documents; a longer one is refused.
    static constexpr int maxBodySize = 16 * 1024 * 1024;

    void addHeader(const QString& name, const QString& value);
    QString getHeaderValue(const QString& name) const;
    const CaseInsensitiveMap& getHeaders() const { return headers; }

    void setRequestMethod(const QString& method) { requestMethod = method.toUpper(); }
    const QString& getRequestMethod() const { return requestMethod; }
    void setRequestVersion(const QString& version) { requestVersion = version; }
    const QString& getRequestVersion() const { return requestVersion; }
    void setRequestURL(const QString& url) { requestURL = url; }
    const QString& getRequestURL() const { return requestURL; }
    void setRequestURLParams(const QString& params) { requestURLParams = params; }
    const QString& getRequestURLParams() const { return requestURLParams; }
    void addPathParams(const QString& key, const QString& value) { pathParams[key] = value; }
    const std::map<QString, QString>& getPathParams() const { return pathParams; }
    QString getPathParam(const QString& key) const;

    void setClientIP(const QString& ip) { clientIP = ip; }
    const QString& getClientIP() const { return clientIP; }
    TCPClient* getTcpClient() const { return tcpClient; }
    HttpReader* getReader() const { return reader; }
    void setHeaderReady(bool ready) { headerReady = ready; }
    bool isHeaderReady() const { return headerReady; }
    long long getContentLength() const { return contentLength; }

    // A GET request's body is its query string; otherwise Content-Length bytes read from the
    // connection as UTF-8. A null text when there is none or it does not arrive whole; a body
    // longer than maxBodySize throws std::length_error.
    QString getRequestBody();
    // Empty, or [first, last] from the Range field (last -1: to the end).
    QList<qint64> getRangeLength() const;

    // The first part of a multipart body as a byte source; throws std::runtime_error
    // "File upload failed" when its header cannot be read.
    std::unique_ptr<UploadInputStream> getSingleUploadInputStream();
    // Stores the first part of a multipart body under `dir` (which ends with a separator),
    // under the last component of the name the client gave. An existing file is never
    // replaced: a taken name gets the next free numbered one. Throws UploadFailed (a
    // std::runtime_error "File upload failed: ...") with its cause. `mayStore`, when given, is
    // asked whether so many more bytes may be stored: with the announced size before the file is
    // made, then before every piece; a no refuses the upload the same way and removes what was
    // stored of it.
    using MayStore = std::function<bool(long long bytes)>;
    UploadResult readUploadBody2Stream(const QString& dir, const MayStore& mayStore = {});

private:
    TCPClient* tcpClient;
    HttpReader* reader;
    QString clientIP;
    long long contentLength = 0;
    CaseInsensitiveMap headers;
    QString requestURL;
    QString requestURLParams;
    std::map<QString, QString> pathParams;
    QString requestMethod;
    QString requestVersion;
    bool headerReady = false;
};
