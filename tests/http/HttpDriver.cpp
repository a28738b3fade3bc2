// Serves a fixed set of routes through the HTTP framework on a port of its own, for real
// clients (curl, a WebSocket library, a browser, a load generator) to talk to.
//
//   corvane_http_driver --root DIR --upload DIR [--port N]
//
// Prints "port N" on its first line once it listens, then serves until it is terminated.
// Routes:
//   /tiny              "ok" as plain text
//   /file/NAME         DIR/NAME through writeFile (ranges honoured)
//   /upload   (POST)   the first part of a multipart body stored in the upload folder;
//                      answers {"fileName", "fileSize", "filePath"}
//   /echo     (POST)   the body back as plain text
//   /params            {"method", "url", "rawParams", "params", "headers"} of the request
//   /boom              a handler that throws
//   /postonly (POST)   "posted"
//   /wss               a WebSocket channel that sends every message back
//   /                  "index" (registered last: the catch-all)
#include "http/HttpParse.h"
#include "http/HttpServer.h"
#include "http/LWebSocketServer.h"
#include "http/Request.h"
#include "http/Response.h"
#include "net/ConnectionThreads.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

QString root;
QString uploads;

void tiny(Request*, Response* response) {
    response->writeString(QStringLiteral("ok"), Response::TEXT_CONTEXT_TYPE);
}

void file(Request* request, Response* response) {
    const QString name = request->getRequestURL().section(QLatin1Char('/'), -1);
    response->writeFile(root + QLatin1Char('/') + name);
}

void upload(Request* request, Response* response) {
    const UploadResult stored = request->readUploadBody2Stream(uploads + QLatin1Char('/'));
    const QJsonObject answer{{"fileName", stored.getFileName()},
                             {"fileSize", double(stored.getFileSize())},
                             {"filePath", stored.getFilePath()}};
    response->writeString(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

void echo(Request* request, Response* response) {
    response->writeString(request->getRequestBody(), Response::TEXT_CONTEXT_TYPE);
}

void params(Request* request, Response* response) {
    QJsonObject query;
    for (const auto& [key, value] : request->getPathParams())
        query.insert(key, value);
    QJsonObject headers;
    for (const QString& key : request->getHeaders().keys())
        headers.insert(key, request->getHeaderValue(key));
    const QJsonObject answer{{"method", request->getRequestMethod()},
                             {"url", request->getRequestURL()},
                             {"rawParams", request->getRequestURLParams()},
                             {"params", query},
                             {"headers", headers}};
    response->writeString(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

void boom(Request*, Response*) {
    throw std::runtime_error("handler failed");
}

void postOnly(Request*, Response* response) {
    response->writeString(QStringLiteral("posted"), Response::TEXT_CONTEXT_TYPE);
}

void webSocket(Request* request, Response* response) {
    LWebSocketServer channel(request, response);
    for (;;) {
        const QByteArray message = channel.readFrame();
        if (message.isEmpty())
            break;
        if (channel.sendString(message) < 0)
            break;
    }
    channel.close();
}

void index(Request*, Response* response) {
    response->writeString(QStringLiteral("index"), Response::TEXT_CONTEXT_TYPE);
}

// What the peer service does with a connection that does not open with its magic.
void serve(const HttpServer& server, std::unique_ptr<TCPClient> client) {
    client->setReceiveTimeout(30000);
    char opening[8];
    if (client->recvo(opening, sizeof opening, 0) == int(sizeof opening)) {
        const QString prefix = HttpParse::requestPrefix(QByteArray(opening, sizeof opening));
        if (!prefix.isEmpty())
            server.newClient(client.get(), prefix);
    }
    client->close();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--root"))
            root = args[i + 1];
        else if (args[i] == QLatin1String("--upload"))
            uploads = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = args[i + 1].toInt();
    }
    HttpServer server;
    server.addPath(QStringLiteral("/tiny"), tiny);
    server.addPath(QStringLiteral("/file/*"), file);
    server.addPath(QStringLiteral("/upload"), QStringLiteral("POST"), upload);
    server.addPath(QStringLiteral("/echo"), QStringLiteral("post"), echo);
    server.addPath(QStringLiteral("/params"), params);
    server.addPath(QStringLiteral("/boom"), boom);
    server.addPath(QStringLiteral("/postonly"), QStringLiteral("POST"), postOnly);
    server.addPath(QStringLiteral("/wss"), webSocket);
    server.addPath(QStringLiteral("/"), [](Request* q, Response* r) { index(q, r); });

    TCPServer listener(port);
    if (listener.bind() != 1) {
        std::fprintf(stderr, "cannot listen on port %d\n", port);
        return 1;
    }
    std::printf("port %d\n", listener.getPort());
    std::fflush(stdout);
    while (auto client = listener.accept())
        ConnectionThreads::global().run(
            [&server, client = std::move(client)]() mutable { serve(server, std::move(client)); });
    return 0;
}
