#include "http/HttpServer.h"

#include "http/HttpParse.h"
#include "http/HttpReader.h"
#include "http/Log.h"
#include "http/Request.h"
#include "http/Response.h"
#include "net/LingeringClose.h"
#include "net/TCPClient.h"

#include <chrono>
#include <exception>

namespace {

enum class HeaderOutcome { Complete, Refused };

// Reads the request line and the fields into `request`. A stream that ends before the blank
// line leaves what was read; a header beyond the bounds or the time limit is refused.
// A request head past one of the bounds: the connection ends, and the log says which bound.
HeaderOutcome refusedHeader(const Request& request, const char* why) {
    qCInfo(lcHttp).noquote() << "request head from" << request.getClientIP() << "refused:" << why;
    return HeaderOutcome::Refused;
}

HeaderOutcome readHeader(HttpReader& reader, Request& request) {
    qsizetype total = 0;
    for (int n = 0;; ++n) {
        const auto raw = reader.readLine(HttpServer::maxLineBytes);
        if (!raw) {
            const HttpReader::LineError error = reader.lastError();
            if (error == HttpReader::LineError::Ended)
                return HeaderOutcome::Complete;
            if (error == HttpReader::LineError::TooLong)
                return refusedHeader(request, "a line beyond its bound");
            if (error == HttpReader::LineError::TimedOut)
                return refusedHeader(request, "not whole before its deadline");
            return HeaderOutcome::Refused; // the connection failed: nothing to tell
        }
        if (raw->isEmpty())
            return HeaderOutcome::Complete;
        total += raw->size() + 2;
        if (total > HttpServer::maxHeaderBytes)
            return refusedHeader(request, "more bytes than its bound");
        if (n > HttpServer::maxHeaderFields)
            return refusedHeader(request, "more fields than its bound");
        const QString line = QString::fromLatin1(*raw);
        if (n == 0) {
            const HttpParse::RequestLine parsed = HttpParse::parseRequestLine(line);
            request.setRequestMethod(parsed.method);
            request.setRequestVersion(parsed.version);
            request.setRequestURL(parsed.url);
            request.setRequestURLParams(parsed.rawParams);
            for (const auto& [key, value] : parsed.params)
                request.addPathParams(key, value);
        } else {
            const auto [name, value] = HttpParse::parseHeaderField(line);
            request.addHeader(name, value);
        }
    }
}

// The answer is out: the client reads it to the end and then sees the end of the stream.
// What it still sends is read and dropped for a moment, because closing a socket with unread
// bytes resets the connection and can destroy the answer on its way. That waiting is left to
// one thread for all connections: on this one it cost a sleep and a wake-up per request.
void finishExchange(TCPClient& client) {
    client.shutdownSending();
    LingeringClose::global().add(client.handOver());
}

} // namespace

QString readHttpLine(HttpReader& reader) {
    const auto line = reader.readLine(HttpServer::maxLineBytes);
    return line ? QString::fromLatin1(*line) : QString();
}

void HttpServer::addPath(const QString& path, HttpHandler handler) {
    pathEntries.emplace_back(path, std::move(handler));
}

void HttpServer::addPath(const QString& path, const QString& method, HttpHandler handler) {
    pathEntries.emplace_back(path, method, std::move(handler));
}

bool HttpServer::pathMatches(const QString& pattern, const QString& url) {
    return QRegularExpression(PathEntry::patternExpression(pattern)).match(url).hasMatch();
}

void HttpServer::route(Request& request, Response& response) const {
    for (const PathEntry& entry : pathEntries) {
        if (!entry.matches(request.getRequestURL()))
            continue;
        if (!entry.getMethod().isEmpty() && entry.getMethod() != request.getRequestMethod()) {
            response.write405();
            return;
        }
        try {
            if (requestFilter)
                requestFilter(&request, &response, entry.getHttpHandler());
            else
                entry.getHttpHandler()(&request, &response);
        } catch (const std::exception& e) {
            qCWarning(lcHttp).noquote()
                << request.getRequestMethod() << request.getRequestURL() << "failed:" << e.what();
            if (!response.isWritten())
                response.write500();
        }
        return;
    }
    response.write404();
}

void HttpServer::newClient(TCPClient* client, const QString& prefix) const {
    client->setNoDelay();
    client->setSendTimeout(idleTimeoutMs);
    HttpReader reader(client, prefix.toLatin1());
    reader.setDeadline(std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(headerTimeoutMs));
    Request request(client, &reader);
    if (readHeader(reader, request) == HeaderOutcome::Refused)
        return; // the caller closes the connection
    reader.clearDeadline();
    client->setReceiveTimeout(idleTimeoutMs);
    request.setHeaderReady(true);
    Response response(client);
    response.setRangeLength(request.getRangeLength());
    if (requestGate && !requestGate(request, response)) {
        finishExchange(*client);
        return;
    }
    // A client that asks first (curl does for large uploads) would otherwise wait a second
    // before it sends the body.
    if (request.getHeaderValue(QStringLiteral("Expect"))
            .compare(QLatin1String("100-continue"), Qt::CaseInsensitive) == 0) {
        static const char goOn[] = "HTTP/1.1 100 Continue\r\n\r\n";
        client->send(goOn, int(sizeof goOn - 1), 0);
    }
    route(request, response);
    finishExchange(*client);
}
