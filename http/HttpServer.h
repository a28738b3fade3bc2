#pragma once

#include "http/PathEntry.h"

#include <QString>

#include <vector>

class HttpReader;
class Request;
class Response;
class TCPClient;

// Serves one request per connection from a table of routes, first match wins, with an
// optional filter around every handler. It has no listener: the peer service hands over the
// connections that speak HTTP on its port.
class HttpServer {
public:
    HttpServer() = default;

    // Bounds on what a client may make the header cost; beyond them the connection ends.
    static constexpr int maxLineBytes = 64 * 1024;
    static constexpr int maxHeaderFields = 100;
    static constexpr int maxHeaderBytes = 256 * 1024;
    // The whole header must arrive within this time, however slowly it trickles in.
    static constexpr int headerTimeoutMs = 30000;
    // Afterwards no receive or send may stall for longer.
    static constexpr int idleTimeoutMs = 60000;

    void setRequestFilter(RequestFilter filter) { requestFilter = std::move(filter); }
    // Runs on every request before any route or filter: answers itself and returns false for
    // one that goes no further.
    using RequestGate = bool (*)(Request&, Response&);
    void setRequestGate(RequestGate gate) { requestGate = gate; }
    // The table is filled before the first connection arrives and never changed afterwards.
    void addPath(const QString& path, HttpHandler handler);
    void addPath(const QString& path, const QString& method, HttpHandler handler);

    // Reads one request from `client`, whose first bytes `prefix` the caller already read,
    // answers it, and returns once the answer is out and the sending side is shut. The socket
    // then goes to LingeringClose, which closes it once the client has ended its side too; the
    // caller closes `client` as ever, which leaves the socket alone from then on.
    void newClient(TCPClient* client, const QString& prefix) const;

    static bool pathMatches(const QString& pattern, const QString& url);

private:
    void route(class Request& request, class Response& response) const;

    std::vector<PathEntry> pathEntries;
    RequestFilter requestFilter;
    RequestGate requestGate = nullptr;
};

// The next header line of the connection, as Latin-1 text without its CR LF; a null text at
// the end of the stream or past the bounds.
QString readHttpLine(HttpReader& reader);
