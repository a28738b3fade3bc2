// One request and its answer through the framework, with the test playing the client on the
// other end of a loopback connection.
#include "support/HttpExchange.h"
#include "http/HttpServer.h"
#include "http/LWebSocketServer.h"
#include "http/Request.h"
#include "http/Response.h"
#include "http/UploadInputStream.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/RandomBytes.h"
#include "support/Sandbox.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// What the handlers saw; handlers are plain functions, so they report through these.
struct Seen {
    // Empty means that no recording handler ran, which the tests use to show that a request was
    // refused or filtered. The echo channel stores "channel ended" here instead of a route name.
    QString route;
    QString body;
    // Starts at -1 so that an untouched record differs from a request without a usable
    // Content-Length, which the handlers see as 0.
    long long contentLength = -1;
    QString accept;
    QStringList keys;
    QString url;
    // An input, unlike most of the fields: the test sets the folder before the request and the
    // upload handler reads it.
    QString uploadDir;
    // Also set by the test beforehand; serveFile answers with whatever file this names.
    QString filePath;
    UploadResult upload;
    QString error;
};
// One record shared by the tests and the handlers. A test resets it before a request whose effects
// it checks, because otherwise values from an earlier exchange would still be there.
Seen seen;

// Looks at the request line and header fields but not at the body, so a handler that calls it does
// not wait for body bytes that a test announced without sending.
void record(Request* request, const QString& route) {
    seen.route = route;
    seen.url = request->getRequestURL();
    seen.contentLength = request->getContentLength();
    // Asked for in lower case on purpose: the tests send "Accept" as well as "accept", and the
    // lookup has to find both.
    seen.accept = request->getHeaderValue("accept");
    seen.keys = request->getHeaders().keys();
}

void ok(Request* request, Response* response) {
    record(request, "ok");
    response->writeString("ok", Response::TEXT_CONTEXT_TYPE);
}
void fileRoute(Request* request, Response* response) {
    record(request, "file/*");
    response->writeString("file", Response::TEXT_CONTEXT_TYPE);
}
void filesRoute(Request* request, Response* response) {
    record(request, "files");
    response->writeString("files", Response::TEXT_CONTEXT_TYPE);
}
void postOnly(Request* request, Response* response) {
    record(request, "post");
    response->writeString("post", Response::TEXT_CONTEXT_TYPE);
}
void body(Request* request, Response* response) {
    record(request, "body");
    // Keeps the body before it is sent back, so a test can tell a null body (one that did not
    // arrive whole) from an answer that merely looks empty.
    seen.body = request->getRequestBody();
    response->writeString(seen.body, Response::TEXT_CONTEXT_TYPE);
}
void throwsEarly(Request*, Response*) {
    throw std::runtime_error("early");
}
void throwsLate(Request*, Response* response) {
    // The answer goes out before the exception, so the server meets the failure when a status line
    // is already on its way to the client.
    response->writeString("partial", Response::TEXT_CONTEXT_TYPE);
    throw std::runtime_error("late");
}
void serveFile(Request*, Response* response) {
    response->writeFile(seen.filePath);
}
void upload(Request* request, Response* response) {
    try {
        // The trailing slash makes the argument a path prefix: the stored path is expected to be
        // uploadDir, "/" and the file name.
        seen.upload = request->readUploadBody2Stream(seen.uploadDir + "/");
        response->writeString("stored", Response::TEXT_CONTEXT_TYPE);
    } catch (const std::exception& e) {
        seen.error = QString::fromUtf8(e.what());
        // Rethrown after the message is noted, because the server has to see the exception to
        // answer 500; swallowing it here would leave the request without an answer from this
        // handler.
        throw;
    }
}
// Sends messages back until readFrame() returns an empty one. An empty message is the end signal,
// so a text frame without content ends the channel just as a close frame does.
void echoChannel(Request* request, Response* response) {
    LWebSocketServer channel(request, response);
    for (QByteArray message = channel.readFrame(); !message.isEmpty();
         message = channel.readFrame()) {
        if (channel.sendString(message) < 0)
            break;
    }
    // Noted after the loop and before the close, so the mark shows that the handler left its loop
    // by itself rather than hanging in readFrame().
    seen.route = "channel ended";
    channel.close();
}
// The channel a test drives from its own thread, as the web service's senders do.
std::atomic<LWebSocketServer*> drivenChannel{nullptr};
// Used both to configure the driven channel and to compute what the pacing test allows, so the two
// cannot drift apart. A longer interval slows that test, which waits three of them in silence.
constexpr std::chrono::milliseconds kStateInterval{300};
// Lends a channel that lives on this handler's stack to the test's thread. The read loop discards
// what arrives; its purpose is to keep the handler, and with it the channel, alive while the test
// posts frames.
void drivenRoute(Request* request, Response* response) {
    LWebSocketServer channel(request, response);
    channel.setStateInterval(kStateInterval);
    // Published after the interval is set, so a test that sees a non-null pointer gets a channel
    // that is fully configured.
    drivenChannel = &channel;
    while (!channel.readFrame().isEmpty()) {
    }
    // Cleared before the channel is closed and destroyed, so that a later openDriven() waits for
    // its own channel instead of picking up this dead one.
    drivenChannel = nullptr;
    channel.close();
}
// The third argument is the handler the route would have run. Not calling it is what denies the
// request; the filter writes the answer itself.
void denyAll(Request*, Response* response, HttpHandler) {
    response->writeString("denied", Response::TEXT_CONTEXT_TYPE);
}

// Order is part of the table, since the first matching entry decides. Entries without a method
// take GET and POST alike, as the tests of "/body" show.
HttpServer routes() {
    HttpServer s;
    s.addPath("/ok", ok);
    s.addPath("/file/*", fileRoute);
    s.addPath("/files", filesRoute);
    // The method is given in lower case and still has to match a "POST" request. A GET for the
    // same path is answered with 405 and does not fall through to the next entry, although that
    // one names no method.
    s.addPath("/post", "post", postOnly);
    s.addPath("/post", postOnly); // never reached: the first match decides
    s.addPath("/body", body);
    s.addPath("/early", throwsEarly);
    s.addPath("/late", throwsLate);
    s.addPath("/get", serveFile);
    s.addPath("/upload", "POST", upload);
    s.addPath("/wss", echoChannel);
    s.addPath("/driven", drivenRoute);
    return s;
}

// Compares the answer byte for byte, so the order of the header fields, their spelling and the
// blank line are all fixed here. A field added to plain text answers has to be added to this text
// too.
TEST(HttpExchange, APlainTextAnswerGoesOutExactly) {
    const HttpServer server = routes();
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    EXPECT_EQ(x.exchange("GET /ok HTTP/1.1\r\nHost: h\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n\r\nok");
}

TEST(HttpExchange, AClientThatAsksBeforeItsBodyIsToldToGoOn) {
    const HttpServer server = routes();
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    x.send("POST /body HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    char interim[25] = {};
    // The interim answer is 25 bytes: 21 for "HTTP/1.1 100 Continue" and 4 for the two line ends.
    // Reading exactly that many leaves the final answer in the stream for answer() below.
    ASSERT_EQ(x.link.near->recvo(interim, 25, 0), 25);
    EXPECT_EQ(QByteArray(interim, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    // Sent after the interim answer has been read, as a waiting client would do. A server that
    // first wanted the body would make the read above fail.
    x.send("body");
    EXPECT_EQ(bodyOf(x.answer()), "body");
}

// One connection per row, checked for its status line and for the handler that ran. "/x/files"
// reaches "/files" because patterns are tied to the end of the path, not to its beginning.
TEST(HttpExchange, RoutesInOrderWithMethodsAndFailures) {
    const HttpServer server = routes();
    const struct {
        QByteArray request;
        QByteArray status;
        // Empty where no handler records itself: for 404 and 405, where none runs, and for
        // "/early", whose handler throws without calling record().
        QString route;
    } cases[] = {
        {"GET /files HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "files"},
        {"GET /x/files HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "files"},
        {"GET /file/a.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "file/*"},
        {"GET /post HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"POST /post HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "post"},
        {"GET /nowhere HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"GET /early HTTP/1.1\r\n\r\n", "HTTP/1.1 500 error", ""},
        {"GET /ok HTTP/1.1\r\nHost: h\r\n", "HTTP/1.1 200 OK", "ok"}, // no blank line
        {"GET /ok", "HTTP/1.1 404 Not Found", ""}, // a line cut short is not a line
        {"", "HTTP/1.1 404 Not Found", ""},
    };
    for (const auto& c : cases) {
        seen = {};
        Exchange x(server);
        ASSERT_TRUE(x.ok);
        x.send(c.request);
        // A request that does not end with a blank line leaves the server waiting for more header
        // bytes. Closing the sending side tells it that nothing follows, while the answer can
        // still come back.
        if (!c.request.endsWith("\r\n\r\n"))
            x.link.near->shutdownSending();
        const QByteArray answer = x.answer();
        EXPECT_EQ(statusLine(answer), c.status) << c.request.toStdString();
        EXPECT_EQ(seen.route, c.route) << c.request.toStdString();
    }
}

// The handler writes its answer and then throws. The client must see that one answer whole, with
// "partial" as its body and no second status line appended to it.
TEST(HttpExchange, A500NeverFollowsAnAnswerAlreadySent) {
    const HttpServer server = routes();
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    const QByteArray answer = x.exchange("GET /late HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(answer), "partial");
}

TEST(HttpExchange, TheFilterDecidesAboutEveryHandler) {
    HttpServer server = routes();
    server.setRequestFilter(denyAll);
    // Reset so that the empty route checked at the end proves that the handler of "/ok" did not
    // run, rather than showing what an earlier test left.
    seen = {};
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    EXPECT_EQ(bodyOf(x.exchange("GET /ok HTTP/1.1\r\n\r\n")), "denied");
    EXPECT_EQ(seen.route, "");
}

TEST(HttpExchange, ThePrefixStartsTheRequestLine) {
    const HttpServer server = routes();
    seen = {};
    // The second argument plays the bytes a caller has already read to recognise the protocol.
    // Joined with what is sent below it gives "GET /file/Mixed%20Case HTTP/1.1"; losing or
    // repeating the prefix would break both the route and the URL.
    Exchange x(server, "GET /fil");
    ASSERT_TRUE(x.ok);
    EXPECT_EQ(statusLine(x.exchange("e/Mixed%20Case HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(seen.route, "file/*");
    // The URL reaches the handler decoded, "%20" as a space, but with its upper and lower case
    // kept.
    EXPECT_EQ(seen.url, "/file/Mixed Case");
}

// The value of a field starts after the first space. "Content-Length:12" has none, so its value is
// the whole line, which is no number and counts as 0. Of two fields with the same name the later
// value stays, and a lone LF does not end a line.
TEST(HttpExchange, HeaderFieldsAsTheHandlerSeesThem) {
    const HttpServer server = routes();
    const struct {
        // Holds complete lines with their own CRLF; the loop adds the blank line that ends the
        // header.
        QByteArray fields;
        long long contentLength;
        QString accept;
    } cases[] = {
        {"content-length: 12\r\n", 12, ""},
        {"Content-Length:12\r\n", 0, ""},
        {"Content-Length: twelve\r\n", 0, ""},
        {"Accept: a\r\naccept: b\r\n", 0, "b"},
        {"Accept: a\nstill the same line\r\n", 0, "a\nstill the same line"},
    };
    for (const auto& c : cases) {
        seen = {};
        Exchange x(server);
        ASSERT_TRUE(x.ok);
        // The handler does not read the body, so the announced length need not arrive.
        x.exchange("GET /ok HTTP/1.1\r\n" + c.fields + "\r\n");
        EXPECT_EQ(seen.contentLength, c.contentLength) << c.fields.toStdString();
        EXPECT_EQ(seen.accept, c.accept) << c.fields.toStdString();
    }
    seen = {};
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    x.exchange("GET /ok HTTP/1.1\r\nAccept: a\r\nACCEPT: b\r\n\r\n");
    // Two spellings of one name make a single entry, listed under the spelling that came first.
    // The comparison also shows that the framework adds no fields of its own.
    EXPECT_EQ(seen.keys, QStringList{"Accept"});
}

// Four connections: a body in two pieces, a GET whose query stands in for its body, a body cut
// short, and one announced as too large.
TEST(HttpExchange, BodiesArriveWholeOrNotAtAll) {
    const HttpServer server = routes();
    {
        seen = {};
        Exchange x(server);
        ASSERT_TRUE(x.ok);
        // Sent in two pieces: some body bytes arrive with the header, the rest later.
        x.send("POST /body HTTP/1.1\r\nContent-Length: 9\r\n\r\nhello");
        // The pause makes it likely that the server has read the header and "hello" before the
        // rest is sent, so the body has to be put together from two reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Content-Length counts bytes: "hello" is 5, the space 1 and the character 3 in UTF-8,
        // which gives the announced 9, although the text has 7 characters.
        x.send(QString::fromUtf8(" 世").toUtf8());
        EXPECT_EQ(bodyOf(x.answer()), QString::fromUtf8("hello 世").toUtf8());
    }
    {
        seen = {};
        Exchange x(server);
        ASSERT_TRUE(x.ok);
        // For a GET the body is the raw query string. The announced 5 bytes are not sent and must
        // not be waited for, or this exchange would hang.
        x.exchange("GET /body?a=1&b=2 HTTP/1.1\r\nContent-Length: 5\r\n\r\n");
        EXPECT_EQ(seen.body, "a=1&b=2");
    }
    {
        seen = {};
        Exchange x(server);
        ASSERT_TRUE(x.ok);
        // Announces 100 bytes, delivers 5 and closes the sending side. The handler must get a null
        // body and not the fragment "short".
        x.send("POST /body HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort");
        x.link.near->shutdownSending();
        x.answer();
        EXPECT_TRUE(seen.body.isNull());
    }
    {
        Exchange x(server);
        ASSERT_TRUE(x.ok);
        // One byte above the largest body accepted. No body bytes are sent, so the answer can
        // arrive only if the length is judged before the body is read.
        const QByteArray answer =
            x.exchange("POST /body HTTP/1.1\r\nContent-Length: " +
                       QByteArray::number(Request::maxBodySize + 1) + "\r\n\r\n");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 error");
    }
}

TEST(HttpExchange, AHeaderBeyondItsBoundsEndsTheConnectionUnanswered) {
    const HttpServer server = routes();
    // The 8 characters of "X-Long: " come on top of maxLineBytes, so this line is 8 bytes too
    // long. The last row of the table takes those 8 off again and lands exactly on the bound, not
    // counting the CRLF.
    const QByteArray longLine = "X-Long: " + QByteArray(HttpServer::maxLineBytes, 'a') + "\r\n";
    QByteArray manyFields;
    // Runs up to and including maxHeaderFields, which makes one field more than allowed; the
    // similar loop below stops one earlier and stays within the bound.
    for (int i = 0; i <= HttpServer::maxHeaderFields; ++i)
        manyFields += "X-F" + QByteArray::number(i) + ": v\r\n";
    // Five lines of 60007 bytes each, 300035 in all. With so few fields it is their total size
    // that is meant to be refused.
    QByteArray bigHeader;
    for (int i = 0; i < 5; ++i)
        bigHeader += "X-" + QByteArray::number(i) + ": " + QByteArray(60000, 'b') + "\r\n";
    QByteArray fieldsAtTheBound;
    for (int i = 0; i < HttpServer::maxHeaderFields; ++i)
        fieldsAtTheBound += "X-F" + QByteArray::number(i) + ": v\r\n";
    const struct {
        QByteArray fields;
        bool answered;
    } cases[] = {
        {longLine, false},
        {manyFields, false},
        {bigHeader, false},
        {fieldsAtTheBound, true},
        {"X-Long: " + QByteArray(HttpServer::maxLineBytes - 8, 'a') + "\r\n", true},
    };
    for (const auto& c : cases) {
        Exchange x(server);
        ASSERT_TRUE(x.ok);
        const QByteArray answer = x.exchange("GET /ok HTTP/1.1\r\n" + c.fields + "\r\n");
        // Reports the size of the fields on failure instead of their text, which would flood the
        // output.
        EXPECT_EQ(statusLine(answer) == "HTTP/1.1 200 OK", c.answered) << c.fields.size();
    }
}

// Serves a file of 1000 known bytes through "/get". The handler reads the path from seen, so a
// test can switch to another file by changing seen.filePath between requests.
class FileAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        content = randomBytes(1000, 7);
        // Has to come before the path is set, because resetting the record clears the path as
        // well.
        seen = {};
        seen.filePath = dir.filePath("data.bin");
        ASSERT_TRUE(writeFile(seen.filePath, content));
    }
    // Opens a new connection for each request. If that fails it returns an empty answer, which
    // then fails the caller's comparison of the status line or field.
    QByteArray get(const QByteArray& fields) {
        Exchange x(server);
        return x.ok ? x.exchange("GET /get HTTP/1.1\r\n" + fields + "\r\n") : QByteArray();
    }
    QTemporaryDir dir;
    QByteArray content;
    HttpServer server = routes();
};

TEST_F(FileAnswers, RangesAndWholeFiles) {
    const struct {
        QByteArray range;
        QByteArray status, contentRange;
        // The expected slice of the content. Its length is compared with Content-Length as well as
        // with the body, so the two have to agree.
        int from, length;
    } cases[] = {
        {"", "HTTP/1.1 200 OK", "<absent>", 0, 1000},
        {"bytes=0-", "HTTP/1.1 206 Partial Content", "bytes 0-999/1000", 0, 1000},
        {"bytes=100-199", "HTTP/1.1 206 Partial Content", "bytes 100-199/1000", 100, 100},
        {"bytes=900-5000", "HTTP/1.1 206 Partial Content", "bytes 900-999/1000", 900, 100},
        {"bytes=999-999", "HTTP/1.1 206 Partial Content", "bytes 999-999/1000", 999, 1},
        {"bytes=-500", "HTTP/1.1 206 Partial Content", "bytes 0-500/1000", 0, 501},
        {"bytes=1000-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", 0, 0},
        {"bytes=5000-6000", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", 0, 0},
        {"bytes=500-100", "HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", 0, 0},
    };
    for (const auto& c : cases) {
        // The row with an empty range sends no Range field at all, which is the request for the
        // whole file.
        const QByteArray answer =
            get(c.range.isEmpty() ? QByteArray() : "Range: " + c.range + "\r\n");
        EXPECT_EQ(statusLine(answer), c.status) << c.range.toStdString();
        EXPECT_EQ(field(answer, "Content-Range"), c.contentRange) << c.range.toStdString();
        EXPECT_EQ(field(answer, "Content-Length"), QByteArray::number(c.length));
        EXPECT_EQ(field(answer, "Accept-Ranges"),
                  c.status.contains("206") ? QByteArray("bytes") : QByteArray("<absent>"));
        EXPECT_EQ(bodyOf(answer), content.mid(c.from, c.length)) << c.range.toStdString();
    }
}

// Extensions are looked up as spelled, so "Page.HTML" is not found and gets the general type while
// "page.html" is text/html. The last name is not created on disk, which gives 404.
TEST_F(FileAnswers, TypesByNameAndMissingFiles) {
    EXPECT_EQ(field(get(""), "Content-Type"), "application/octet-stream");
    seen.filePath = dir.filePath("Page.HTML");
    ASSERT_TRUE(writeFile(seen.filePath, "<p>"));
    EXPECT_EQ(field(get(""), "Content-Type"), "application/octet-stream");
    seen.filePath = dir.filePath("page.html");
    ASSERT_TRUE(writeFile(seen.filePath, "<p>"));
    EXPECT_EQ(field(get(""), "Content-Type"), "text/html");
    seen.filePath = dir.filePath("missing.txt");
    EXPECT_EQ(statusLine(get("")), "HTTP/1.1 404 Not Found");
}

TEST_F(FileAnswers, ACompiledInResourceGoesThroughABuffer) {
    // A path starting with ":/" names data compiled into the program by Qt's resource system, so
    // there is no file on disk behind it that could be sent directly.
    seen.filePath = ":/test/page.html";
    const QByteArray answer = get("Range: bytes=2-8\r\n");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 206 Partial Content");
    // Both ends of a range count, so positions 2 to 8 are 7 bytes.
    EXPECT_EQ(bodyOf(answer), readFile(":/test/page.html").mid(2, 7));
    EXPECT_EQ(bodyOf(get("")), readFile(":/test/page.html"));
}

// Multipart bodies as a browser builds them.
QByteArray multipart(const QByteArray& boundary, const QList<QPair<QByteArray, QByteArray>>& parts,
                     bool withType = true) {
    QByteArray out;
    // Names are put between the quotes as they are, so a name given here must not contain a quote
    // itself.
    for (const auto& [name, content] : parts) {
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n";
        if (withType)
            out += "Content-Type: application/octet-stream\r\n";
        // The first CRLF is the blank line that ends the part header. The one after the content
        // belongs to the delimiter that follows, so it must not show up in the stored file.
        out += "\r\n" + content + "\r\n";
    }
    return out + "--" + boundary + "--\r\n";
}

// Posts to "/upload" and looks at the folder afterwards. The upload folder is only a path here:
// nothing in the fixture creates it, so storing a file has to.
class Uploads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        seen = {};
        seen.uploadDir = dir.filePath("up");
    }
    // A negative announced length stands for the true size of the body; other values let a test
    // announce a wrong one. With cut set, the sending side is closed after the body, so the server
    // sees the stream end instead of waiting for missing bytes.
    QByteArray post(const QByteArray& body, long long announced = -1, bool cut = false) {
        // Clears the two results alone. Resetting the whole record would also drop uploadDir,
        // which the handler needs and SetUp() sets once per test.
        seen.upload = {};
        seen.error.clear();
        Exchange x(server);
        if (!x.ok)
            return {};
        x.send("POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
               "Content-Length: " +
               QByteArray::number(announced < 0 ? body.size() : announced) + "\r\n\r\n");
        x.send(body);
        if (cut)
            x.link.near->shutdownSending();
        return x.answer();
    }
    QTemporaryDir dir;
    HttpServer server = routes();
};

// The rows build on each other in one folder: "../../x.txt" is stored as "x.txt", so the plain
// "x.txt" after it has to become "x(1).txt". Reordering them changes the expected names.
TEST_F(Uploads, FilesLandUnderTheirLastNameAndNeverReplaceOne) {
    // 3145745 bytes; the extra 17 keep the size from being a round multiple, so the last piece of
    // the copy is a short one.
    const QByteArray big = randomBytes(3 * 1024 * 1024 + 17, 3);
    const struct {
        QByteArray name, content, storedAs;
    } cases[] = {
        {"empty.bin", "", "empty.bin"},
        {"../../x.txt", "first", "x.txt"},
        {"x.txt", "second", "x(1).txt"},
        {"C:\\Users\\me\\big.bin", big, "big.bin"},
    };
    for (const auto& c : cases) {
        const QByteArray answer = post(multipart("XyZ", {{c.name, c.content}}));
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << c.name.toStdString();
        EXPECT_EQ(seen.upload.getFileName(), c.storedAs);
        EXPECT_EQ(seen.upload.getFileSize(), c.content.size());
        EXPECT_EQ(seen.upload.getFilePath(), seen.uploadDir + "/" + c.storedAs);
        EXPECT_EQ(readFile(seen.uploadDir + "/" + c.storedAs), c.content);
    }
    EXPECT_EQ(readFile(seen.uploadDir + "/x.txt"), "first");
    // Lists the folder above the upload folder too, which would reveal a file stored beside it or
    // a temporary one left behind.
    EXPECT_EQ(filesUnder(dir.path()),
              QStringList({"up/big.bin", "up/empty.bin", "up/x(1).txt", "up/x.txt"}));
}

TEST_F(Uploads, ContentThatLooksLikeADelimiterButIsNotOneIsKept) {
    // Holds a line that is a true beginning of the delimiter but stops early, then a shorter one,
    // and ends with a CRLF of its own. What a search holds back as a possible delimiter has to be
    // written out once the match fails.
    const QByteArray tricky = "line\r\n--XyZ-but-longer\r\n--Xy\r\n";
    EXPECT_EQ(statusLine(post(multipart("XyZ-but-longer-boundary", {{"t.txt", tricky}}))),
              "HTTP/1.1 200 OK");
    // The boundary of this body is "XyZ-but-longer-boundary"; the header announced "XyZ", but
    // only the body's own first line counts.
    EXPECT_EQ(readFile(seen.uploadDir + "/t.txt"), tricky);
}

TEST_F(Uploads, APartHeaderWithoutContentTypeEndsAtItsBlankLine) {
    EXPECT_EQ(statusLine(post(multipart("XyZ", {{"plain.txt", "text"}}, false))),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(readFile(seen.uploadDir + "/plain.txt"), "text");
}

// The content must end at the delimiter between the parts. Running on to the closing one would add
// the second part to the file and make it longer than the 10 bytes of "first file".
TEST_F(Uploads, OnlyTheFirstOfSeveralPartsIsStoredAndItIsWhole) {
    EXPECT_EQ(
        statusLine(post(multipart("XyZ", {{"one.txt", "first file"}, {"two.txt", "second file"}}))),
        "HTTP/1.1 200 OK");
    EXPECT_EQ(readFile(seen.uploadDir + "/one.txt"), "first file");
    EXPECT_EQ(seen.upload.getFileSize(), 10);
    EXPECT_EQ(filesUnder(seen.uploadDir), QStringList{"one.txt"});
}

TEST_F(Uploads, AnUploadThatDoesNotArriveWholeLeavesNothing) {
    // Large enough to be cut in the middle of the content: 50000 bytes reach well into the data of
    // the file.
    const QByteArray body = multipart("XyZ", {{"cut.bin", randomBytes(100000, 5)}});
    const struct {
        QByteArray body;
        // The first two rows announce more than arrives. The third announces its true 24 bytes, so
        // there the missing boundary is the reason for the refusal. The 5 of the last are fewer
        // than the part header and closing delimiter take up.
        long long announced;
    } cases[] = {
        {body.left(50000), body.size()},           // the client left in the middle
        {body.left(30), body.size()},              // inside the part header
        {"not a multipart body\r\n\r\n", 24},      // no boundary line
        {multipart("XyZ", {{"neg.bin", "x"}}), 5}, // a length that leaves no room
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusLine(post(c.body, c.announced, true)), "HTTP/1.1 500 error");
        EXPECT_EQ(seen.error, "File upload failed");
    }
    // Checked after the last row, so a partial file left by one of the four uploads would appear
    // here.
    EXPECT_EQ(filesUnder(dir.path()), QStringList());
}

// The key and its answer are the sample pair of the WebSocket standard, so the hash and its
// encoding are checked against a value that does not come from this program.
TEST(WebSocket, HandshakeWithTheSampleKey) {
    const HttpServer server = routes();
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    EXPECT_EQ(handshakeTo(x, "dGhlIHNhbXBsZSBub25jZQ=="),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WebSocket, MessagesOfEveryLengthFormComeBackWhole) {
    const HttpServer server = routes();
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    ASSERT_TRUE(handshakeTo(x, "dGhlIHNhbXBsZSBub25jZQ==").startsWith("HTTP/1.1 101"));
    // The lengths sit on both sides of the format's steps: up to 125 the length is in the second
    // byte, from 126 to 65535 in two more bytes, from 65536 in eight. 40000 also sets the top bit
    // of the two-byte form, which a signed read would turn negative.
    for (int n : {1, 125, 126, 200, 40000, 65535, 65536, 70000}) {
        // Hex digits keep the message plain ASCII, as a text frame needs valid UTF-8. The digits
        // are twice as many as the bytes, so they are cut to n; n is also the seed, which makes a
        // failure repeatable.
        const QByteArray message = randomBytes(n, n).toHex().left(n);
        ASSERT_TRUE(x.send(clientFrame(message)));
        EXPECT_EQ(serverFrame(*x.link.near), message) << n;
    }
    // Two frames in one segment, and a binary one.
    ASSERT_TRUE(x.send(clientFrame("one") + clientFrame("two", 2)));
    EXPECT_EQ(serverFrame(*x.link.near), "one");
    EXPECT_EQ(serverFrame(*x.link.near), "two");
}

TEST(WebSocket, WhatEndsAChannel) {
    const HttpServer server = routes();
    // A text frame whose eight length bytes announce the largest signed 64-bit number, followed by
    // the mask and no content. The channel has to end on the header alone, without trying to
    // reserve that much.
    const QByteArray huge = QByteArray::fromHex("81ff7fffffffffffffff12345678");
    const struct {
        // Names the row in a failure message, since the frames are mostly unprintable. The length
        // in the last row is 0x01000001, which is 16777217 bytes or 16 MiB and one.
        const char* what;
        QByteArray frame;
    } cases[] = {
        {"ping", clientFrame("are you there", 9)},
        {"close", clientFrame("", 8)},
        {"empty text", clientFrame("")},
        {"continuation", clientFrame("more", 0)},
        {"reserved bit", QByteArray::fromHex("c1801234567800")},
        {"a length no memory holds", huge},
        {"just over the message bound",
         QByteArray::fromHex("81ff0000000001000001") + QByteArray("mask")},
    };
    for (const auto& c : cases) {
        seen = {};
        Exchange x(server);
        ASSERT_TRUE(x.ok);
        ASSERT_TRUE(handshakeTo(x, "a2V5").startsWith("HTTP/1.1 101"));
        // An echo before the frame in question shows that the channel was working, so its end is
        // due to that frame and not to a failed start.
        ASSERT_TRUE(x.send(clientFrame("before")));
        EXPECT_EQ(serverFrame(*x.link.near), "before");
        ASSERT_TRUE(x.send(c.frame));
        // The channel ends without a reply and without waiting for more bytes.
        EXPECT_EQ(x.answer(), "") << c.what;
        x.finish();
        // The channel has to end by returning from its read loop; a connection that merely broke
        // off would not leave this mark.
        EXPECT_EQ(seen.route, "channel ended") << c.what;
    }
}

// A driven channel, past its handshake; null when there is none.
LWebSocketServer* openDriven(Exchange& x) {
    if (!x.ok)
        return nullptr;
    const QByteArray answer = handshakeTo(x, "a2V5", "/driven");
    // An answered handshake does not show that drivenRoute has stored its pointer yet, because the
    // handler runs beside the test. Hence the wait, of at most 10 seconds.
    if (!answer.startsWith("HTTP/1.1 101") ||
        !waitUntil([] { return drivenChannel != nullptr; }, 10000))
        return nullptr;
    return drivenChannel;
}

// Queued frames go out in order from the channel's own writer; a state goes out at once the
// first time, then at most once per interval with the latest of a burst, and not at all when
// it is what the browser has already.
TEST(WebSocket, QueuedFramesKeepTheirOrderAndStatesArePaced) {
    using Clock = std::chrono::steady_clock;
    const HttpServer server = routes();
    Exchange x(server);
    LWebSocketServer* channel = openDriven(x);
    ASSERT_TRUE(channel);
    // Queues the hundred texts before the first is read, so they have to wait in the channel and
    // come out in the order they went in.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(channel->post("text " + QByteArray::number(i)));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(serverFrame(*x.link.near), "text " + QByteArray::number(i));

    // Taken before the first state is offered, so the time measured at the end cannot come out
    // shorter than the real distance between the two frames.
    const Clock::time_point firstOffered = Clock::now();
    ASSERT_TRUE(channel->postState("list 0"));
    EXPECT_EQ(serverFrame(*x.link.near), "list 0");
    const Clock::time_point burst = Clock::now();
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(channel->postState("list " + QByteArray::number(i)));
    // Decides how many frames are tolerated: a burst of 5 ms gives 5 / 300 = 0 and so one frame,
    // while one stretched to 650 ms gives 2 and so three.
    const auto burstTook = Clock::now() - burst;
    // A burst shorter than the interval is one frame; one the machine stretched may be more,
    // but never one per change.
    const int allowed = 1 + int(burstTook / kStateInterval);
    int frames = 0;
    QByteArray last;
    // Ends with the latest state, or after 51 frames, which is more than the 50 changes could
    // cause, so a wrong order cannot keep the loop going for good.
    while (last != "list 50" && frames < 51) {
        last = serverFrame(*x.link.near);
        ++frames;
    }
    EXPECT_EQ(last, "list 50");
    EXPECT_LE(frames, allowed);
    EXPECT_GE(Clock::now() - firstOffered, kStateInterval) << "two states within one interval";

    // What the browser has already does not go again, also after a change that was undone.
    ASSERT_TRUE(channel->postState("list 50"));
    // Follows the last frame closely, so "list 51" still waits for its turn when "list 50"
    // replaces it. By the time a state may go, it equals the one sent last.
    ASSERT_TRUE(channel->postState("list 51"));
    ASSERT_TRUE(channel->postState("list 50"));
    // Three intervals of silence, 900 ms, leave room for a delayed frame to show up if one was
    // queued by mistake.
    EXPECT_FALSE(x.link.near->waitReadable(int(3 * kStateInterval.count())));
    // A change is never lost.
    ASSERT_TRUE(channel->postState("list 52"));
    EXPECT_EQ(serverFrame(*x.link.near), "list 52");
    // Comes after the last use of channel, which is an object on the handler's stack and is gone
    // once drivenRoute returns.
    x.finish();
}

// One row of the pacing table. Times count from the start of the table and must not decrease, and
// the pacer carries its state from row to row, so the rows cannot be moved.
struct PacerStep {
    const char* what;
    int atMs;
    bool changed;     // the state changed just before
    QByteArray state; // the state at that time
    QByteArray sent;  // empty: nothing goes
    // Compared with the time since the start of the table, not since this step: a change at 10 ms
    // that may go at 1000 ms is written as 1000, not 990.
    int dueInMs;      // after the step, when the changed state may go; -1: nothing changed
};

// The pacing itself, at times the test chooses (interval 1000 ms), as the channel's writer
// drives it: take, make the frame, sent.
TEST(StatePacer, FirstAtOnceThenTheLatestOncePerIntervalAndOnlyChanges) {
    // C goes at 1000, the end of the interval that A opened, and A to B to C costs one frame. D
    // goes at 5000, so E has to wait until 6000; by then the state is D again, nothing is sent and
    // no due time remains.
    const PacerStep steps[] = {
        {"the first goes at once", 0, true, "A", "A", -1},
        {"a change within the interval waits", 10, true, "A", "", 1000},
        {"and so does the next", 20, true, "B", "", 1000},
        {"and the next", 30, true, "C", "", 1000},
        {"not yet", 999, false, "C", "", 1000},
        {"the latest once the interval passed", 1000, false, "C", "C", -1},
        {"a change after a quiet while goes at once", 5000, true, "D", "D", -1},
        {"changed", 5100, true, "E", "", 6000},
        {"and changed back", 5200, true, "D", "", 6000},
        {"so nothing goes", 6000, false, "D", "", -1},
        {"and the next change goes at once", 7000, true, "F", "F", -1},
    };
    using Clock = StatePacer::Clock;
    // Later times are computed from this one point and handed to the pacer, so the test does not
    // sleep and a slow machine cannot change its result.
    const Clock::time_point zero = Clock::now();
    StatePacer pacer(std::chrono::milliseconds(1000));
    for (const PacerStep& step : steps) {
        SCOPED_TRACE(step.what);
        const Clock::time_point now = zero + std::chrono::milliseconds(step.atMs);
        if (step.changed)
            pacer.offer();
        // take() says whether the time has come, sent() whether the state differs from the last
        // one sent. The && keeps sent() from being told about a frame that was not allowed to go.
        const bool goes = pacer.take(now) && pacer.sent(step.state, now);
        EXPECT_EQ(goes ? step.state : QByteArray(), step.sent);
        const std::optional<Clock::time_point> due = pacer.dueAt();
        // Without a pending change there is no due time, which the table writes as -1.
        EXPECT_EQ(due ? int((*due - zero) / std::chrono::milliseconds(1)) : -1, step.dueInMs);
    }
}

// Without a Sec-WebSocket-Key no accept value can be computed. The connection then ends without a
// single byte, neither the 101 nor an error page.
TEST(WebSocket, NoKeyNoHandshake) {
    const HttpServer server = routes();
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    x.send("GET /wss HTTP/1.1\r\nUpgrade: websocket\r\n\r\n");
    x.link.near->shutdownSending();
    EXPECT_EQ(x.answer(), "");
}

} // namespace
