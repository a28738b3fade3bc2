// A browser's request on the shared port: the head (request line, fields, Host, Range), the
// body, a multipart upload into a scratch folder and WebSocket frames, through the HTTP server
// over a socket pair; and the pure pieces of reading a request, each held to what it promises.
// After each request nothing exists outside the upload folder.
#include "fuzz/FuzzSupport.h"
#include "fuzz/PeerFeed.h"
#include "http/HttpParse.h"
#include "http/HttpServer.h"
#include "http/LWebSocketServer.h"
#include "http/Request.h"
#include "http/Response.h"
#include "net/TCPClient.h"

#include <QByteArray>
#include <QString>

using fuzz::check;
using fuzz::show;

namespace {

fuzz::Scratch* scratch = nullptr;
HttpServer* server = nullptr;

// Each way a line can end, whole or fed in two pieces, gives the same end, just past a CR LF.
void lineEnds(const QByteArray& bytes) {
    const char* data = bytes.constData();
    const std::size_t size = std::size_t(bytes.size());
    std::size_t resume = 0;
    const std::optional<std::size_t> whole = HttpParse::findLineEnd(data, size, resume);
    if (whole)
        check(*whole >= 2 && *whole <= size && data[*whole - 2] == '\r' && data[*whole - 1] == '\n',
              "a line end that is not just past a CR LF");
    const std::size_t cut = size / 2;
    resume = 0;
    std::optional<std::size_t> pieces = HttpParse::findLineEnd(data, cut, resume);
    if (!pieces)
        pieces = HttpParse::findLineEnd(data, size, resume);
    check(pieces == whole, "a line fed in two pieces ended elsewhere than whole");
}

void pureParts(const QByteArray& bytes) {
    lineEnds(bytes);
    const QString text = QString::fromLatin1(bytes);
    (void)HttpParse::requestPrefix(bytes);
    const HttpParse::RequestLine line = HttpParse::parseRequestLine(text);
    // Decoded parts end at a decoded zero byte: none of them holds a NUL.
    check(!line.url.contains(QChar(0)), "a URL holds a NUL: " + show(line.url));
    for (const auto& [key, value] : line.params)
        check(!key.contains(QChar(0)) && !value.contains(QChar(0)),
              "a query part holds a NUL: " + show(key) + "=" + show(value));
    (void)HttpParse::parseHeaderField(text);
    if (const std::optional<QString> host = HttpParse::hostOfField(text)) {
        check(*host == host->toLower(), "a host name not lower-cased: " + show(*host));
        check(HttpParse::hostOfField(*host) == host, "a host does not read back: " + show(*host));
    }
    const QList<qint64> range = HttpParse::parseRange(text);
    check(range.isEmpty() || (range.size() == 2 && range[0] >= 0 && range[1] >= -1),
          "a range of another form: " + show(text));
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
    const HttpParse::FrameStart frame = HttpParse::parseFrameStart(raw, std::size_t(bytes.size()));
    if (frame.kind == HttpParse::FrameStart::Data)
        check(frame.headerSize >= 2 && frame.headerSize <= std::size_t(bytes.size()) &&
                  (frame.opcode == 1 || frame.opcode == 2),
              "a frame header longer than its bytes, or of another kind");
    (void)HttpParse::uploadFileName(bytes);
    if (const std::optional<QString> name = HttpParse::lastNameComponent(text)) {
        check(!name->contains(QLatin1Char('/')) && !name->contains(QLatin1Char('\\')) &&
                  !name->contains(QChar(0)) && *name != QLatin1String("..") &&
                  *name != QLatin1String("."),
              "a file name that still names a folder: " + show(*name));
    }
}

void echoParams(Request* request, Response* response) {
    QString all = request->getRequestMethod() + request->getRequestURL();
    for (const auto& [key, value] : request->getPathParams())
        all += key + value;
    for (const QString& key : request->getHeaders().keys())
        all += request->getHeaderValue(key);
    (void)request->getRangeLength();
    all += request->getRequestBody();
    response->writeString(all, Response::TEXT_CONTEXT_TYPE);
}

void upload(Request* request, Response* response) {
    // The handler's own failure answers the request; it is what a stranger's upload may cause.
    try {
        (void)request->readUploadBody2Stream(scratch->recvText() + QLatin1Char('/'));
        response->writeString(QStringLiteral("stored"), Response::TEXT_CONTEXT_TYPE);
    } catch (const std::runtime_error& e) {
        response->write500(QString::fromUtf8(e.what()));
    }
}

void channel(Request* request, Response* response) {
    LWebSocketServer socket(request, response);
    for (int frames = 0; frames < 64; ++frames) {
        const QByteArray message = socket.readFrame();
        if (message.isEmpty() || socket.sendString(message) < 0)
            break;
    }
    socket.close();
}

// What the peer service does with a connection that does not open with its magic.
void serve(std::unique_ptr<TCPClient> client) {
    char opening[8];
    if (client->recvo(opening, sizeof opening, 0) == int(sizeof opening)) {
        const QString prefix = HttpParse::requestPrefix(QByteArray(opening, sizeof opening));
        if (!prefix.isEmpty())
            server->newClient(client.get(), prefix);
    }
    client->close();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    scratch = new fuzz::Scratch; // both live until the process ends
    server = new HttpServer;
    server->addPath(QStringLiteral("/upload"), QStringLiteral("POST"), upload);
    server->addPath(QStringLiteral("/ws"), channel);
    server->addPath(QStringLiteral("/*"), echoParams);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    pureParts(bytes);
    scratch->clear();
    {
        fuzz::PeerFeed feed(data, size);
        std::unique_ptr<TCPClient> client = feed.take();
        client->setReceiveTimeout(2000);
        serve(std::move(client));
    }
    for (const std::string& path : scratch->outside())
        fuzz::fail("a request made " + path + " outside the upload folder");
    return 0;
}
